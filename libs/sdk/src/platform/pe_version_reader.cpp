#include "platform/pe_version_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace velmora {
namespace {

// Offsets are kept in 64 bits: every field read from the image is at most 32 bits wide, so
// sums of a few of them can never wrap, and each sum is checked against the image size.
using FileOffset = std::uint64_t;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::size_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kVersionInfoId = 1;
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
constexpr std::size_t kFixedFileInfoSize = 52;
// A VS_VERSIONINFO block states its length in 16 bits, so nothing past this is ever needed.
constexpr std::size_t kMaxVersionBlock = 0xFFFF;

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Random access to the image: either bytes in memory or a file read with pread.
class ImageSource {
public:
    virtual ~ImageSource() = default;
    // The bytes [offset, offset + length), or empty when any of them lies outside the image.
    virtual std::optional<Bytes> read(FileOffset offset, std::size_t length) = 0;
};

class SpanSource final : public ImageSource {
public:
    explicit SpanSource(std::span<const std::uint8_t> image) : image_(image) {}

    std::optional<Bytes> read(FileOffset offset, std::size_t length) override {
        if (offset > image_.size() || length > image_.size() - offset)
            return std::nullopt;
        auto first = image_.begin() + static_cast<std::ptrdiff_t>(offset);
        return Bytes(first, first + static_cast<std::ptrdiff_t>(length));
    }

private:
    std::span<const std::uint8_t> image_;
};

class FileSource final : public ImageSource {
public:
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
    explicit FileSource(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
            size_ = static_cast<FileOffset>(st.st_size);
            usable_ = true;
        }
    }
    ~FileSource() override {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool usable() const { return usable_; }

    std::optional<Bytes> read(FileOffset offset, std::size_t length) override {
        if (!usable_ || offset > size_ || length > size_ - offset)
            return std::nullopt;
        Bytes out(length);
        std::size_t done = 0;
        while (done < length) {
            ssize_t n =
                ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            // A file that shrank under us reads short: that is a truncated image.
            if (n <= 0)
                return std::nullopt;
            done += static_cast<std::size_t>(n);
        }
        return out;
    }

private:
    int fd_;
    FileOffset size_ = 0;
    bool usable_ = false;
};

struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t rawSize;
    std::uint32_t rawPointer;
};

class VersionResourceReader {
public:
    explicit VersionResourceReader(ImageSource& source) : source_(source) {}

    std::optional<FileVersion> read() {
        if (!readHeaders())
            return std::nullopt;
        auto typeDir = findSubdirectory(0, kRtVersion);
        if (!typeDir)
            return std::nullopt;
        auto nameDir = findSubdirectory(*typeDir, kVersionInfoId);
        if (!nameDir)
            return std::nullopt;
        auto dataEntry = firstLeaf(*nameDir);
        if (!dataEntry)
            return std::nullopt;
        return readVersionBlock(*dataEntry);
    }

private:
    bool readHeaders() {
        auto dos = source_.read(0, 64);
        if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z')
            return false;
        const FileOffset peOffset = le32(dos->data() + 0x3C);

        // "PE\0\0" and the 20-byte COFF file header.
        auto coff = source_.read(peOffset, 24);
        if (!coff || std::memcmp(coff->data(), "PE\0\0", 4) != 0)
            return false;
        const std::uint16_t sectionCount = le16(coff->data() + 6);
        const std::uint16_t optionalSize = le16(coff->data() + 20);

        auto optional = source_.read(peOffset + 24, optionalSize);
        if (!optional || optionalSize < 2)
            return false;
        const std::uint16_t magic = le16(optional->data());
        std::size_t countField = 0;
        if (magic == kPe32Magic) {
            countField = 92;
        } else if (magic == kPe32PlusMagic) {
            countField = 108;
        } else {
            return false;
        }
        const std::size_t directories = countField + 4;
        const std::size_t resourceEntry = directories + kResourceDirectoryIndex * 8;
        if (optionalSize < resourceEntry + 8)
            return false;
        if (le32(optional->data() + countField) <= kResourceDirectoryIndex)
            return false;
        resourceRva_ = le32(optional->data() + resourceEntry);
        resourceSize_ = le32(optional->data() + resourceEntry + 4);
        if (resourceRva_ == 0 || resourceSize_ == 0)
            return false;

        auto table = source_.read(peOffset + 24 + optionalSize, std::size_t{sectionCount} * 40);
        if (!table)
            return false;
        for (std::size_t i = 0; i < sectionCount; ++i) {
            const std::uint8_t* s = table->data() + i * 40;
            sections_.push_back({le32(s + 12), le32(s + 16), le32(s + 20)});
        }
        return true;
    }

    // The bytes at an RVA, which must lie wholly within the raw data of one section.
    std::optional<Bytes> readRva(FileOffset rva, std::size_t length) {
        for (const Section& s : sections_) {
            if (rva < s.virtualAddress)
                continue;
            const FileOffset inSection = rva - s.virtualAddress;
            if (inSection > s.rawSize || length > s.rawSize - inSection)
                continue;
            return source_.read(FileOffset{s.rawPointer} + inSection, length);
        }
        return std::nullopt;
    }

    // Resource directories address each other by offsets from the start of the resource data,
    // which must stay inside the size the data directory declares.
    std::optional<Bytes> readResource(FileOffset offset, std::size_t length) {
        if (offset > resourceSize_ || length > resourceSize_ - offset)
            return std::nullopt;
        return readRva(FileOffset{resourceRva_} + offset, length);
    }

    // The entries of the directory at offset: named entries first, then id entries, 8 bytes each.
    std::optional<Bytes> readEntries(FileOffset directory) {
        auto header = readResource(directory, 16);
        if (!header)
            return std::nullopt;
        const std::size_t count =
            std::size_t{le16(header->data() + 12)} + std::size_t{le16(header->data() + 14)};
        return readResource(directory + 16, count * 8);
    }

    std::optional<FileOffset> findSubdirectory(FileOffset directory, std::uint32_t id) {
        auto entries = readEntries(directory);
        if (!entries)
            return std::nullopt;
        for (std::size_t i = 0; i + 8 <= entries->size(); i += 8) {
            const std::uint32_t name = le32(entries->data() + i);
            const std::uint32_t target = le32(entries->data() + i + 4);
            // A set top bit in the name marks a string name, never equal to a numeric id.
            if (name != id)
                continue;
            if ((target & kSubdirectoryBit) == 0)
                return std::nullopt;
            return FileOffset{target & ~kSubdirectoryBit};
        }
        return std::nullopt;
    }

    // The data entry of the first language, which must be a leaf.
    std::optional<FileOffset> firstLeaf(FileOffset directory) {
        auto entries = readEntries(directory);
        if (!entries || entries->empty())
            return std::nullopt;
        const std::uint32_t target = le32(entries->data() + 4);
        if ((target & kSubdirectoryBit) != 0)
            return std::nullopt;
        return FileOffset{target};
    }

    std::optional<FileVersion> readVersionBlock(FileOffset dataEntryOffset) {
        auto entry = readResource(dataEntryOffset, 16);
        if (!entry)
            return std::nullopt;
        // Unlike directory offsets, the data entry holds a plain RVA.
        const std::uint32_t dataRva = le32(entry->data());
        const std::size_t dataSize =
            std::min<std::size_t>(le32(entry->data() + 4), kMaxVersionBlock);
        auto block = readRva(dataRva, dataSize);
        if (!block || block->size() < 6)
            return std::nullopt;

        const std::size_t length = le16(block->data());
        const std::size_t valueLength = le16(block->data() + 2);
        if (length < 6 || length > block->size())
            return std::nullopt;

        // The key is a NUL-terminated UTF-16 text; the value starts at the next 4-byte boundary.
        std::size_t pos = 6;
        while (true) {
            if (pos + 2 > length)
                return std::nullopt;
            const bool end = le16(block->data() + pos) == 0;
            pos += 2;
            if (end)
                break;
        }
        pos = (pos + 3) & ~std::size_t{3};
        if (valueLength < kFixedFileInfoSize || pos > length || length - pos < kFixedFileInfoSize) {
            return std::nullopt;
        }
        const std::uint8_t* info = block->data() + pos;
        if (le32(info) != kFixedFileInfoSignature)
            return std::nullopt;
        const std::uint32_t mostSignificant = le32(info + 8);
        const std::uint32_t leastSignificant = le32(info + 12);
        return FileVersion{static_cast<std::uint16_t>(mostSignificant >> 16),
                           static_cast<std::uint16_t>(mostSignificant & 0xFFFF),
                           static_cast<std::uint16_t>(leastSignificant >> 16),
                           static_cast<std::uint16_t>(leastSignificant & 0xFFFF)};
    }

    ImageSource& source_;
    std::uint32_t resourceRva_ = 0;
    std::uint32_t resourceSize_ = 0;
    std::vector<Section> sections_;
};

}  // namespace

std::uint32_t versionCode(const FileVersion& version) {
    std::uint32_t code = version.major;
    code = code * 100u + version.minor;
    code = code * 100u + version.build;
    code = code * 100u + version.revision;
    return code;
}

std::optional<FileVersion> readPeFileVersion(std::span<const std::uint8_t> image) {
    SpanSource source(image);
    return VersionResourceReader(source).read();
}

std::optional<FileVersion> readPeFileVersion(const std::string& path) {
    FileSource source(path);
    if (!source.usable())
        return std::nullopt;
    return VersionResourceReader(source).read();
}

std::uint32_t peFileVersionCode(const std::string& path) {
    auto version = readPeFileVersion(path);
    return version ? versionCode(*version) : 0;
}

}  // namespace velmora
