#pragma once
#include "platform/mapped_memory.h"
#include "zip/raw_deflater.h"
#include "zip/zip_file_functions.h"
#include "zip/zip_format.h"
#include "zip/zip_output.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Result codes of the writer: 0 for success, otherwise one of these (zipResultText names them).
enum ZipResult : int {
    kZipOk = 0,
    kZipNotInitialized = -1,
    kZipInvalidEntryName = -2,
    kZipEntryNotFound = -3,
    kZipInvalidMode = -4,
    kZipInvalidLevel = -5,
    kZipHeaderNotWritten = -7,
    kZipDataNotWritten = -8,
    kZipCompressorNotReady = -9,
    kZipCompressorFailed = -12,
    kZipDescriptorNotWritten = -14,
    kZipDirectoryNotWritten = -15,
};
// "not initialized", "invalid entry name", ...; "unknown error" for any other code.
const char* zipResultText(int result);

// Writes one new ZIP archive as a stream of entries: open an entry, write its bytes in any
// number of blocks, close it; then close the archive, which writes the central directory.
// Everything goes out strictly in order through the file functions given to open(), so the
// output needs no seeking, and the archive reads front to back as well as from its directory
// (see zip_format.h). Entries with data are deflated (raw deflate, bit 3 data descriptors);
// level 0 deflates without compressing, since stored data would need its CRC and sizes before
// the data. An entry that receives no bytes is stored (method 0) without a descriptor. Names
// are UTF-8 (see zipEntryName). ZIP64 fields appear where sizes, offsets or the entry count
// need them.
//
// The writer's file output is buffered (ZipOutput) and may be handed on late; the archive's
// bytes are final once close() has returned.
//
// One thread at a time; the object is not shared. A failing operation returns its code and
// leaves the archive usable for close(); bytes already handed on stay in the file.
class ZipWriter {
public:
    // Compression levels: the low four bits are 0 (store) to 10; bits above them are flags.
    static constexpr int kDefaultLevel = 6;
    static constexpr int kLevelMask = 0x0F;
    static constexpr int kHighestLevel = 10;
    // Flag: the caller's bytes are compressed already; writing such entries is not supported.
    static constexpr int kCompressedDataFlag = 0x0400;

    // A new archive named `name` (handed to files.open with mode "wb") at `level` (negative:
    // 6). Only mode 'w' (create) is supported. Nothing for an empty name, a level above 10, any
    // other mode, or when the file functions give no stream. `files` must outlive the writer.
    static std::unique_ptr<ZipWriter> open(const std::string& name, int level, char mode,
                                           const ZipFileFunctions& files);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Marks an entry size as unknown.
    static constexpr uint64_t kUnknownSize = UINT64_MAX;

    // Starts an entry under the name with "\" turned into "/" (see zipEntryName: unsafe names
    // are refused with kZipInvalidEntryName and change nothing). An entry still open is
    // completed first, so that every entry in the file is whole. `expectedSize`, the number of
    // bytes the entry will receive, decides whether its local header announces ZIP64 sizes
    // (streaming readers then take 8-byte sizes from its descriptor): only a size past 32 bits
    // does. An unknown size counts as small, and an entry whose data grows past 32 bits anyway
    // still gets an 8-byte descriptor, which readers that go by the central directory or by the
    // actual sizes accept.
    int entryOpen(std::string_view name, uint64_t expectedSize = kUnknownSize);
    // Adds bytes to the open entry; no bytes do nothing. kZipNotInitialized without an entry;
    // kZipDataNotWritten for an entry whose name ends in "/" (a folder, to every reader).
    int entryWrite(const uint8_t* data, std::size_t size);
    // Ends the open entry with its data descriptor and lists it in the directory.
    int entryClose();
    // Completes an entry still open, writes the central directory and end records and closes
    // the file through the file functions. The writer is finished afterwards.
    void close();

private:
    ZipWriter(const ZipFileFunctions& files, void* stream, int level);
    // Writes the open entry's local header: deflated with a descriptor to follow when data
    // comes, otherwise stored and complete. The data follows it.
    int writeHeader(bool withData);

    const ZipFileFunctions& files_;
    ZipOutput output_;
    int level_;
    RawDeflater deflater_;
    // The records of the entries closed so far, in order: a large tree's run to MiB, in storage
    // mapped apart, so that the blocks it outgrows and leaves at the close go back to the system
    // without raising the C library's allocator bounds for the whole process.
    MappedBytes directory_;
    uint64_t entryCount_ = 0;
    bool closed_ = false;

    // The open entry.
    bool entryOpen_ = false;
    // The local header is written with the first byte of data (or at the close), because only
    // then is it known whether the entry is deflated or stored empty.
    bool headerWritten_ = false;
    ZipEntryRecord entry_;
    uint64_t dataStart_ = 0;
};

}  // namespace velmora
