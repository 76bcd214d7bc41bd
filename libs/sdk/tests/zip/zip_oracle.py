#!/usr/bin/env python3
"""Reads a ZIP archive with Python's zipfile and checks its raw records.

Prints "count=N" and then, unless --summary is given, one line per entry:
name|method|flags|size|compressed|crc|external|system|made_by|local|descriptor|age
where "local" is "method/flags/crc/size/size" of the local header, "descriptor" is "ok" when 24
bytes with the central directory's CRC and sizes follow the data, and "age" is how many seconds
before now the entry's time lies. Every entry's data is read, which checks its CRC-32. With
--summary only the count and "all-descriptors=ok|bad" and "all-read=ok" are printed.
"""
import struct
import sys
import time
import zipfile


def local_header(raw, info):
    raw.seek(info.header_offset)
    fixed = raw.read(30)
    (signature, _version, flags, method, _time, _date, crc, compressed, size, name_length,
     extra_length) = struct.unpack("<IHHHHHIIIHH", fixed)
    assert signature == 0x04034B50, "no local header at %d" % info.header_offset
    data_start = info.header_offset + 30 + name_length + extra_length
    return "%d/%#x/%d/%d/%d" % (method, flags, crc, compressed, size), data_start


def descriptor_ok(raw, info, data_start):
    raw.seek(data_start + info.compress_size)
    block = raw.read(24)
    if len(block) != 24:
        return False
    signature, crc, compressed, size = struct.unpack("<IIQQ", block)
    return (signature == 0x08074B50 and crc == info.CRC and compressed == info.compress_size
            and size == info.file_size)


def read_whole(archive, info):
    """Reads the entry's data; zipfile raises when its CRC-32 does not match."""
    with archive.open(info) as entry:
        while entry.read(1 << 20):
            pass


def main():
    path = sys.argv[1]
    summary = "--summary" in sys.argv[2:]
    now = time.time()
    all_descriptors = True
    with zipfile.ZipFile(path) as archive, open(path, "rb") as raw:
        infos = archive.infolist()
        print("count=%d" % len(infos))
        for info in infos:
            local, data_start = local_header(raw, info)
            descriptor = descriptor_ok(raw, info, data_start)
            all_descriptors = all_descriptors and descriptor
            read_whole(archive, info)
            if summary:
                continue
            age = int(now - time.mktime(info.date_time + (0, 0, -1)))
            print("|".join(str(v) for v in (
                info.filename, info.compress_type, "%#x" % info.flag_bits, info.file_size,
                info.compress_size, "%08x" % info.CRC, "%#x" % info.external_attr,
                info.create_system, info.create_version, local,
                "ok" if descriptor else "bad", age)))
    if summary:
        print("all-descriptors=%s" % ("ok" if all_descriptors else "bad"))
        print("all-read=ok")


if __name__ == "__main__":
    main()
