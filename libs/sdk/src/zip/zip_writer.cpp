#include "zip/zip_writer.h"

#include "zip/zip_entry_name.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>

namespace velmora {

const char* zipResultText(int result) {
    switch (result) {
        case kZipOk: return "no error";
        case kZipNotInitialized: return "not initialized";
        case kZipInvalidEntryName: return "invalid entry name";
        case kZipEntryNotFound: return "entry not found";
        case kZipInvalidMode: return "invalid zip mode";
        case kZipInvalidLevel: return "invalid compression level";
        case kZipHeaderNotWritten: return "memset error";
        case kZipDataNotWritten: return "cannot write data to entry";
        case kZipCompressorNotReady: return "cannot initialize tdefl compressor";
        case kZipCompressorFailed: return "cannot flush tdefl buffer";
        case kZipDescriptorNotWritten: return "cannot create entry header";
        case kZipDirectoryNotWritten: return "cannot write to central dir";
        default: return "unknown error";
    }
}

std::unique_ptr<ZipWriter> ZipWriter::open(const std::string& name, int level, char mode,
                                           const ZipFileFunctions& files) {
    if (level < 0) {
        level = kDefaultLevel;
    }
    if (name.empty() || (level & kLevelMask) > kHighestLevel || mode != 'w') {
        return nullptr;
    }
    void* stream = files.open(name.c_str(), "wb");
    if (stream == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<ZipWriter>(new ZipWriter(files, stream, level));
}

ZipWriter::ZipWriter(const ZipFileFunctions& files, void* stream, int level)
    : files_(files), output_(files, stream), level_(level) {}

ZipWriter::~ZipWriter() = default;

int ZipWriter::entryOpen(std::string_view name, uint64_t expectedSize) {
    std::optional<std::string> stored = zipEntryName(name);
    if (!stored) {
        return kZipInvalidEntryName;
    }
    if (closed_) {
        return kZipInvalidMode;
    }
    if ((level_ & kCompressedDataFlag) != 0) {
        return kZipInvalidLevel;
    }
    if (entryOpen_) {
        // Left open, its header and data would sit in the file unlisted and unreadable to a
        // reader that walks the file; completed, it is an entry like any other.
        entryClose();
        entryOpen_ = false;
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const ZipDosTime dos = zipDosTime(now);
    entry_ = ZipEntryRecord{};
    entry_.name = std::move(*stored);
    entry_.method = kZipDeflated;
    entry_.dosTime = dos.time;
    entry_.dosDate = dos.date;
    entry_.zip64Sizes = expectedSize != kUnknownSize && zipSizeNeeds64(expectedSize);
    // Where the file really is: bytes of an earlier, failed entry may lie before this one.
    entry_.headerOffset = output_.position();
    entryOpen_ = true;
    headerWritten_ = false;
    if (!deflater_.start(std::min(level_ & kLevelMask, Z_BEST_COMPRESSION))) {
        entryOpen_ = false;
        return kZipCompressorNotReady;
    }
    return kZipOk;
}

int ZipWriter::writeHeader(bool withData) {
    if (!withData) {
        entry_.method = kZipStored;
        entry_.flags = kZipUtf8Flag;
        entry_.zip64Sizes = false;
    }
    std::vector<uint8_t> header;
    appendZipLocalHeader(header, entry_);
    // The fixed part, the name and the extra field go out as one block.
    if (!output_.write(header.data(), header.size())) {
        return kZipHeaderNotWritten;
    }
    headerWritten_ = true;
    dataStart_ = output_.position();
    return kZipOk;
}

int ZipWriter::entryWrite(const uint8_t* data, std::size_t size) {
    if (!entryOpen_) {
        return kZipNotInitialized;
    }
    if (data == nullptr || size == 0) {
        return kZipOk;
    }
    if (entry_.name.back() == '/') {
        // Readers take such an entry for a folder and drop its bytes.
        return kZipDataNotWritten;
    }
    if (!headerWritten_) {
        int result = writeHeader(true);
        if (result != kZipOk) {
            return result;
        }
    }
    entry_.uncompressedSize += size;
    entry_.crc = static_cast<uint32_t>(crc32_z(entry_.crc, data, size));
    return deflater_.compress(data, size, output_) ? kZipOk : kZipCompressorFailed;
}

int ZipWriter::entryClose() {
    if (!entryOpen_) {
        return kZipNotInitialized;
    }
    if (!headerWritten_) {
        // No data: stored, with its sizes in the header, since a deflated entry of zero
        // compressed bytes is not a valid deflate stream to some readers.
        int result = writeHeader(false);
        if (result != kZipOk) {
            return result;
        }
    } else {
        if (!deflater_.finish(output_)) {
            return kZipCompressorFailed;
        }
        entry_.compressedSize = output_.position() - dataStart_;
        std::vector<uint8_t> descriptor;
        appendZipDataDescriptor(descriptor, entry_);
        if (!output_.write(descriptor.data(), descriptor.size())) {
            return kZipDescriptorNotWritten;
        }
    }
    if (!entry_.name.empty() && entry_.name.back() == '/' && entry_.uncompressedSize == 0) {
        entry_.externalAttributes = kZipFolderAttributes;
    }
    try {
        std::vector<uint8_t> record;
        appendZipCentralRecord(record, entry_);
        directory_.insert(directory_.end(), record.begin(), record.end());
    } catch (const std::bad_alloc&) {
        return kZipDirectoryNotWritten;
    }
    ++entryCount_;
    entryOpen_ = false;
    return kZipOk;
}

void ZipWriter::close() {
    if (closed_) {
        return;
    }
    if (entryOpen_) {
        // An archive closed mid-entry still ends in a whole entry: the directory lists what is
        // in the file. (A caller that does not want the partial entry aborts the archive.)
        entryClose();
    }
    closed_ = true;
    entryOpen_ = false;
    const uint64_t directoryOffset = output_.position();
    std::vector<uint8_t> end;
    appendZipEndRecords(end, entryCount_, directoryOffset, directory_.size());
    // A failing write is the file's to report (its close fails); the file is closed either way.
    output_.write(directory_.data(), directory_.size());
    output_.write(end.data(), end.size());
    output_.flush();
    files_.close(output_.stream());
}

}  // namespace velmora
