#!/usr/bin/env python3
"""Reads a ZIP archive with Python's zipfile and checks its raw records.

Prints "count=N" and then, unless --summary is given, one line per entry:
name|method|flags|size|compressed|crc|external|system|made_by|local|descriptor|age
where "local" is "method/flags/crc/size/size" of the local header, followed by "/zip64" when it
carries a ZIP64 extra field; "descriptor" is "ok16" or "ok24" when a data descriptor of that
length with the central directory's CRC and sizes follows the data, "none" when the entry has
no descriptor flag and its local header holds the central directory's CRC and sizes, and "bad"
otherwise. The descriptor's length follows the ZIP format (PKWARE APPNOTE): 8-byte sizes only when the
local header has a ZIP64 extra field. "age" is how many seconds before now the entry's time
lies. Every entry's data is read, which checks its CRC-32. With --summary only the count and
"all-descriptors=ok|bad" and "all-read=ok" are printed.

With --stream the archive is instead walked front to back as a streaming reader does, without
the central directory: each local header, its data (a descriptor-flagged entry must be
deflated, since only a deflate stream shows where it ends), its descriptor, then the next
local header or the central directory. Prints "stream-count=N" and one "name|size|crc" line per
entry, or "stream-error=..." at the first violation.
"""
import struct
import sys
import time
import zipfile
import zlib

LOCAL = 0x04034B50
DESCRIPTOR = 0x08074B50
CENTRAL = 0x02014B50
# What may follow the last entry: the central directory, or with no entries its end records.
DIRECTORY_STARTS = (CENTRAL, 0x06064B50, 0x06054B50)


def parse_local(raw, offset):
    """The local header at `offset`: its fields, name, ZIP64 flag and where its data starts."""
    raw.seek(offset)
    fixed = raw.read(30)
    if len(fixed) != 30:
        raise ValueError("truncated local header at %d" % offset)
    (signature, _version, flags, method, _time, _date, crc, compressed, size, name_length,
     extra_length) = struct.unpack("<IHHHHHIIIHH", fixed)
    if signature != LOCAL:
        raise ValueError("no local header at %d" % offset)
    name = raw.read(name_length)
    extra = raw.read(extra_length)
    zip64 = False
    at = 0
    while at + 4 <= len(extra):
        tag, length = struct.unpack("<HH", extra[at:at + 4])
        if tag == 1:
            zip64 = True
            if size == 0xFFFFFFFF:
                size = struct.unpack("<Q", extra[at + 4:at + 12])[0]
                if compressed == 0xFFFFFFFF:
                    compressed = struct.unpack("<Q", extra[at + 12:at + 20])[0]
        at += 4 + length
    return {"flags": flags, "method": method, "crc": crc, "compressed": compressed,
            "size": size, "name": name, "zip64": zip64,
            "data": offset + 30 + name_length + extra_length}


def read_descriptor(raw, zip64):
    """The descriptor at the current position, by the ZIP format's rule for its length."""
    block = raw.read(24 if zip64 else 16)
    layout = "<IIQQ" if zip64 else "<IIII"
    if len(block) != struct.calcsize(layout):
        return None
    signature, crc, compressed, size = struct.unpack(layout, block)
    if signature != DESCRIPTOR:
        return None
    return crc, compressed, size


def descriptor_state(raw, info, local):
    if not local["flags"] & 0x08:
        same = (local["crc"], local["compressed"], local["size"]) == (
            info.CRC, info.compress_size, info.file_size)
        return "none" if same else "bad"
    raw.seek(local["data"] + info.compress_size)
    found = read_descriptor(raw, local["zip64"])
    if found != (info.CRC, info.compress_size, info.file_size):
        return "bad"
    return "ok24" if local["zip64"] else "ok16"


def read_whole(archive, info):
    """Reads the entry's data; zipfile raises when its CRC-32 does not match."""
    with archive.open(info) as entry:
        while entry.read(1 << 20):
            pass


def stream(path):
    count = 0
    with open(path, "rb") as raw:
        offset = 0
        while True:
            raw.seek(offset)
            head = raw.read(4)
            if len(head) == 4 and struct.unpack("<I", head)[0] in DIRECTORY_STARTS:
                break
            local = parse_local(raw, offset)
            name = local["name"].decode("utf-8" if local["flags"] & 0x800 else "cp437")
            raw.seek(local["data"])
            if local["flags"] & 0x08:
                if local["method"] != 8:
                    raise ValueError("%s: a descriptor after data that is not deflated" % name)
                inflater = zlib.decompressobj(-15)
                crc = 0
                size = 0
                used = 0
                while not inflater.eof:
                    block = raw.read(1 << 14)
                    if not block:
                        raise ValueError("%s: deflate stream does not end" % name)
                    plain = inflater.decompress(block)
                    crc = zlib.crc32(plain, crc)
                    size += len(plain)
                    used += len(block) - len(inflater.unused_data)
                raw.seek(local["data"] + used)
                found = read_descriptor(raw, local["zip64"])
                if found != (crc, used, size):
                    raise ValueError("%s: descriptor %r, data %r" % (name, found, (crc, used, size)))
                offset = raw.tell()
            else:
                if local["method"] != 0:
                    raise ValueError("%s: unexpected method %d" % (name, local["method"]))
                data = raw.read(local["compressed"])
                crc = zlib.crc32(data)
                size = len(data)
                if (crc, size) != (local["crc"], local["size"]):
                    raise ValueError("%s: header %r, data %r" % (
                        name, (local["crc"], local["size"]), (crc, size)))
                offset = raw.tell()
            count += 1
            print("%s|%d|%08x" % (name, size, crc))
    print("stream-count=%d" % count)


def main():
    path = sys.argv[1]
    if "--stream" in sys.argv[2:]:
        try:
            stream(path)
        except (ValueError, zlib.error, UnicodeDecodeError) as error:
            print("stream-error=%s" % error)
        return
    summary = "--summary" in sys.argv[2:]
    now = time.time()
    all_descriptors = True
    with zipfile.ZipFile(path) as archive, open(path, "rb") as raw:
        infos = archive.infolist()
        print("count=%d" % len(infos))
        for info in infos:
            local = parse_local(raw, info.header_offset)
            descriptor = descriptor_state(raw, info, local)
            all_descriptors = all_descriptors and descriptor != "bad"
            read_whole(archive, info)
            if summary:
                continue
            age = int(now - time.mktime(info.date_time + (0, 0, -1)))
            local_text = "%d/%#x/%d/%d/%d" % (local["method"], local["flags"], local["crc"],
                                              local["compressed"], local["size"])
            if local["zip64"]:
                local_text += "/zip64"
            print("|".join(str(v) for v in (
                info.filename, info.compress_type, "%#x" % info.flag_bits, info.file_size,
                info.compress_size, "%08x" % info.CRC, "%#x" % info.external_attr,
                info.create_system, info.create_version, local_text, descriptor, age)))
    if summary:
        print("all-descriptors=%s" % ("ok" if all_descriptors else "bad"))
        print("all-read=ok")


if __name__ == "__main__":
    main()
