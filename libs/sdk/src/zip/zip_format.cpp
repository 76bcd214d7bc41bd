#include "zip/zip_format.h"

#include "platform/local_time.h"

#include <algorithm>

namespace velmora {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr uint32_t kCentralRecordSignature = 0x02014b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint16_t kZip64ExtraTag = 0x0001;
// Version 2.0 reads deflate; 4.5 is needed once a record uses ZIP64 fields.
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kVersionNeededZip64 = 45;
// Host 3 (Unix), version 4.5: the external attributes carry Unix modes, which is what the
// host byte tells readers. (Info-ZIP's unzip takes the names of entries from an MS-DOS host
// for the OEM code page and garbles UTF-8 names, even with the UTF-8 flag set.)
constexpr uint16_t kVersionMadeBy = (3 << 8) | 45;

void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value));
    put16(out, static_cast<uint16_t>(value >> 16));
}

void put64(std::vector<uint8_t>& out, uint64_t value) {
    put32(out, static_cast<uint32_t>(value));
    put32(out, static_cast<uint32_t>(value >> 32));
}

void putName(std::vector<uint8_t>& out, const std::string& name) {
    out.insert(out.end(), name.begin(), name.end());
}

// The 32-bit field of a value, 0xFFFFFFFF when the value moves to the ZIP64 extra field.
uint32_t field32(uint64_t value) {
    return static_cast<uint32_t>(std::min(value, kZip64Limit));
}

// The ZIP64 extra field holding, in the format's fixed order, each value that does not fit.
std::vector<uint8_t> zip64Extra(std::initializer_list<uint64_t> values) {
    std::vector<uint8_t> data;
    for (uint64_t value : values) {
        if (value >= kZip64Limit) {
            put64(data, value);
        }
    }
    std::vector<uint8_t> extra;
    if (!data.empty()) {
        put16(extra, kZip64ExtraTag);
        put16(extra, static_cast<uint16_t>(data.size()));
        extra.insert(extra.end(), data.begin(), data.end());
    }
    return extra;
}

// The fields that the local header and the central record share, from "version needed" to the
// date.
void putEntryFields(std::vector<uint8_t>& out, const ZipEntryRecord& entry, bool zip64) {
    put16(out, zip64 ? kVersionNeededZip64 : kVersionNeeded);
    put16(out, entry.flags);
    put16(out, entry.method);
    put16(out, entry.dosTime);
    put16(out, entry.dosDate);
}

}  // namespace

bool zipSizeNeeds64(uint64_t size) { return size > kZip64Limit; }

ZipDosTime zipDosTime(int64_t secondsSince1970) {
    std::tm calendar{};
    const std::tm* local = toLocalTime(secondsSince1970, calendar) ? &calendar : nullptr;
    if (!local || local->tm_year < 80) {
        return {0, (1 << 5) | 1};  // 1980-01-01 00:00:00
    }
    if (local->tm_year > 80 + 127) {
        return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
    }
    ZipDosTime dos;
    dos.time = static_cast<uint16_t>((local->tm_hour << 11) | (local->tm_min << 5) |
                                     (std::min(local->tm_sec, 59) / 2));
    dos.date = static_cast<uint16_t>(((local->tm_year - 80) << 9) | ((local->tm_mon + 1) << 5) |
                                     local->tm_mday);
    return dos;
}

void appendZipLocalHeader(std::vector<uint8_t>& out, const ZipEntryRecord& entry) {
    // The local header's ZIP64 field holds both sizes and nothing else (the offset is the
    // central record's business).
    const bool inDescriptor = (entry.flags & kZipDescriptorFlag) != 0;
    const uint64_t size = inDescriptor ? 0 : entry.uncompressedSize;
    const uint64_t compressed = inDescriptor ? 0 : entry.compressedSize;
    std::vector<uint8_t> extra;
    if (entry.zip64Sizes) {
        put16(extra, kZip64ExtraTag);
        put16(extra, 16);
        put64(extra, size);
        put64(extra, compressed);
    }
    put32(out, kLocalHeaderSignature);
    putEntryFields(out, entry, entry.zip64Sizes);
    put32(out, inDescriptor ? 0 : entry.crc);
    put32(out, entry.zip64Sizes ? static_cast<uint32_t>(kZip64Limit) : field32(compressed));
    put32(out, entry.zip64Sizes ? static_cast<uint32_t>(kZip64Limit) : field32(size));
    put16(out, static_cast<uint16_t>(entry.name.size()));
    put16(out, static_cast<uint16_t>(extra.size()));
    putName(out, entry.name);
    out.insert(out.end(), extra.begin(), extra.end());
}

void appendZipDataDescriptor(std::vector<uint8_t>& out, const ZipEntryRecord& entry) {
    put32(out, kDataDescriptorSignature);
    put32(out, entry.crc);
    if (entry.zip64Sizes || zipSizeNeeds64(entry.compressedSize) ||
        zipSizeNeeds64(entry.uncompressedSize)) {
        put64(out, entry.compressedSize);
        put64(out, entry.uncompressedSize);
    } else {
        put32(out, static_cast<uint32_t>(entry.compressedSize));
        put32(out, static_cast<uint32_t>(entry.uncompressedSize));
    }
}

void appendZipCentralRecord(std::vector<uint8_t>& out, const ZipEntryRecord& entry) {
    std::vector<uint8_t> extra =
        zip64Extra({entry.uncompressedSize, entry.compressedSize, entry.headerOffset});
    put32(out, kCentralRecordSignature);
    put16(out, kVersionMadeBy);
    putEntryFields(out, entry, entry.zip64Sizes || !extra.empty());
    put32(out, entry.crc);
    put32(out, field32(entry.compressedSize));
    put32(out, field32(entry.uncompressedSize));
    put16(out, static_cast<uint16_t>(entry.name.size()));
    put16(out, static_cast<uint16_t>(extra.size()));
    put16(out, 0);  // comment length
    put16(out, 0);  // disk number
    put16(out, 0);  // internal attributes
    put32(out, entry.externalAttributes);
    put32(out, field32(entry.headerOffset));
    putName(out, entry.name);
    out.insert(out.end(), extra.begin(), extra.end());
}

void appendZipEndRecords(std::vector<uint8_t>& out, uint64_t entryCount,
                         uint64_t directoryOffset, uint64_t directorySize) {
    const bool zip64 = entryCount >= kZip64EntryLimit || directoryOffset >= kZip64Limit ||
                       directorySize >= kZip64Limit;
    if (zip64) {
        const uint64_t zip64EndOffset = directoryOffset + directorySize;
        put32(out, kZip64EndSignature);
        put64(out, 44);  // size of the rest of this record
        put16(out, kVersionMadeBy);
        put16(out, kVersionNeededZip64);
        put32(out, 0);  // this disk
        put32(out, 0);  // the directory's disk
        put64(out, entryCount);
        put64(out, entryCount);
        put64(out, directorySize);
        put64(out, directoryOffset);
        put32(out, kZip64LocatorSignature);
        put32(out, 0);  // disk of the ZIP64 end record
        put64(out, zip64EndOffset);
        put32(out, 1);  // total disks
    }
    const uint16_t count = static_cast<uint16_t>(std::min(entryCount, kZip64EntryLimit));
    put32(out, kEndSignature);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, field32(directorySize));
    put32(out, field32(directoryOffset));
    put16(out, 0);  // comment length
}

}  // namespace velmora
