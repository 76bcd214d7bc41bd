#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// The records of the ZIP format (PKWARE's application note with its ZIP64 extensions) as this
// writer lays them out: every entry has a local header with CRC and sizes 0, its data, a
// 24-byte data descriptor with 8-byte sizes, and a central directory record. All numbers are
// little-endian.

// Compression methods.
inline constexpr uint16_t kZipStored = 0;
inline constexpr uint16_t kZipDeflated = 8;
// General-purpose flags of every entry: sizes and CRC follow the data (bit 3), UTF-8 name
// (bit 11).
inline constexpr uint16_t kZipEntryFlags = 0x0808;
// External attributes. The records name Unix as the host system, so the high 16 bits hold
// Unix modes (a regular file rw-r--r--, a folder rwxr-xr-x); the low byte holds the MS-DOS
// attributes that Windows tools read (0x10: directory).
inline constexpr uint32_t kZipFileAttributes = 0100644u << 16;
inline constexpr uint32_t kZipFolderAttributes = (040755u << 16) | 0x10;
// A 32-bit field at this value or above moves to the ZIP64 extra field.
inline constexpr uint64_t kZip64Limit = 0xFFFFFFFF;
// The entry count at which the end record needs its ZIP64 counterpart.
inline constexpr uint64_t kZip64EntryLimit = 0xFFFF;

// What the records of one entry say about it.
struct ZipEntryRecord {
    std::string name;
    uint16_t method = kZipDeflated;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t headerOffset = 0;
    uint32_t externalAttributes = kZipFileAttributes;
};

// MS-DOS time and date (two-second steps, years 1980 to 2107) of a moment in local time;
// moments outside that range are clamped to its ends.
struct ZipDosTime {
    uint16_t time = 0;
    uint16_t date = 0;
};
ZipDosTime zipDosTime(int64_t secondsSince1970);

// Each appends one record to `out`.
// Local header with CRC and sizes 0, then the name and, for an offset that does not fit in
// 32 bits, a ZIP64 extra field with that offset.
void appendZipLocalHeader(std::vector<uint8_t>& out, const ZipEntryRecord& entry);
// Signature, CRC-32, compressed and uncompressed size (8 bytes each).
void appendZipDataDescriptor(std::vector<uint8_t>& out, const ZipEntryRecord& entry);
// Central directory record; sizes and offset that do not fit in 32 bits go to a ZIP64 extra
// field.
void appendZipCentralRecord(std::vector<uint8_t>& out, const ZipEntryRecord& entry);
// The end of central directory record, preceded by the ZIP64 end record and its locator when
// the count, the directory's offset or its size does not fit the classic record.
void appendZipEndRecords(std::vector<uint8_t>& out, uint64_t entryCount,
                         uint64_t directoryOffset, uint64_t directorySize);

}  // namespace velmora
