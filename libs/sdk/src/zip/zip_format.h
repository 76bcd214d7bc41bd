#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// The records of the ZIP format (PKWARE's application note with its ZIP64 extensions) as this
// writer lays them out, so that readers that walk an archive front to back (without its central
// directory) accept it as well as those that start from the directory:
// - an entry with data has a local header with CRC and sizes 0 and flag bit 3, its deflated
//   data, then a data descriptor: 16 bytes with 4-byte sizes, or 24 bytes with 8-byte sizes
//   when the local header carries a ZIP64 extra field. The header carries one only for an
//   entry announced as larger than 32 bits can count: streaming readers such as Java's take
//   the descriptor's length from the sizes they actually read, so a 24-byte descriptor after
//   data that fits 32 bits is refused there. (Deflate can still make the data a little larger
//   than announced; data that then passes 32 bits gets 8-byte sizes all the same, which those
//   readers expect and which a 4-byte field could not hold.)
// - an entry without data is stored, with its (zero) CRC and sizes in its local header and no
//   descriptor, since streaming readers refuse a descriptor after stored data;
// - every entry has a central directory record.
// All numbers are little-endian.

// Compression methods.
inline constexpr uint16_t kZipStored = 0;
inline constexpr uint16_t kZipDeflated = 8;
// General-purpose flags: sizes and CRC follow the data in a descriptor (bit 3); the name is
// UTF-8 (bit 11, set on every entry).
inline constexpr uint16_t kZipDescriptorFlag = 0x0008;
inline constexpr uint16_t kZipUtf8Flag = 0x0800;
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
    uint16_t flags = kZipUtf8Flag | kZipDescriptorFlag;
    // The local header carries a ZIP64 extra field for the sizes, and the descriptor 8-byte
    // sizes: decided when the header is written, before the sizes are known.
    bool zip64Sizes = false;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t headerOffset = 0;
    uint32_t externalAttributes = kZipFileAttributes;
};

// Whether an entry size is too large for a 32-bit size field of a local header or data
// descriptor (a value of exactly 0xFFFFFFFF still fits there: only the central directory reads
// it as "see the ZIP64 field").
bool zipSizeNeeds64(uint64_t size);

// MS-DOS time and date (two-second steps, years 1980 to 2107) of a moment in local time;
// moments outside that range are clamped to its ends.
struct ZipDosTime {
    uint16_t time = 0;
    uint16_t date = 0;
};
ZipDosTime zipDosTime(int64_t secondsSince1970);

// Each appends one record to `out`.
// Local header, then the name and, with zip64Sizes, a ZIP64 extra field with both sizes (the
// 32-bit fields then read 0xFFFFFFFF). With the descriptor flag CRC and sizes are 0 here.
void appendZipLocalHeader(std::vector<uint8_t>& out, const ZipEntryRecord& entry);
// Signature, CRC-32, compressed and uncompressed size: 8 bytes each with zip64Sizes (or when a
// size needs them after all), otherwise 4 bytes each.
void appendZipDataDescriptor(std::vector<uint8_t>& out, const ZipEntryRecord& entry);
// Central directory record; sizes and offset that do not fit in 32 bits go to a ZIP64 extra
// field.
void appendZipCentralRecord(std::vector<uint8_t>& out, const ZipEntryRecord& entry);
// The end of central directory record, preceded by the ZIP64 end record and its locator when
// the count, the directory's offset or its size does not fit the classic record.
void appendZipEndRecords(std::vector<uint8_t>& out, uint64_t entryCount,
                         uint64_t directoryOffset, uint64_t directorySize);

}  // namespace velmora
