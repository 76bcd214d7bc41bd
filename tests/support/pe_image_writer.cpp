#include "support/pe_image_writer.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <utility>

namespace velmora::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kTextRva = 0x1000;
constexpr std::uint32_t kResourceRva = 0x2000;

std::uint32_t alignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

std::size_t align4(std::size_t value) {
    return (value + 3) & ~std::size_t{3};
}

// Little-endian writes into a buffer that grows as needed.
class Writer {
public:
    explicit Writer(Bytes& bytes) : bytes_(bytes) {}

    void u16(std::size_t at, std::uint32_t v) { put(at, v, 2); }
    void u32(std::size_t at, std::uint32_t v) { put(at, v, 4); }
    void u64(std::size_t at, std::uint64_t v) { put(at, v, 8); }
    void bytes(std::size_t at, std::string_view s) {
        for (std::size_t i = 0; i < s.size(); ++i)
            put(at + i, static_cast<std::uint8_t>(s[i]), 1);
    }
    // UTF-16LE text followed by its NUL terminator; returns the offset after it.
    std::size_t utf16z(std::size_t at, std::string_view s) {
        for (char c : s) {
            u16(at, static_cast<std::uint8_t>(c));
            at += 2;
        }
        u16(at, 0);
        return at + 2;
    }

private:
    void put(std::size_t at, std::uint64_t v, std::size_t n) {
        if (bytes_.size() < at + n)
            bytes_.resize(at + n, 0);
        for (std::size_t i = 0; i < n; ++i)
            bytes_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    Bytes& bytes_;
};

// One node of a version resource: a length-prefixed block with a UTF-16 key, a binary or text
// value at the next 4-byte boundary, and child blocks each at a 4-byte boundary.
struct VersionBlock {
    std::string key;
    Bytes binary;      // a binary value (type 0)
    std::string text;  // a text value (type 1), used when binary is empty
    std::vector<VersionBlock> children;
    bool textType = false;
};

VersionBlock binaryBlock(std::string key, Bytes value, std::vector<VersionBlock> children = {}) {
    VersionBlock block;
    block.key = std::move(key);
    block.binary = std::move(value);
    block.children = std::move(children);
    return block;
}

VersionBlock textBlock(std::string key, std::string value) {
    VersionBlock block;
    block.key = std::move(key);
    block.text = std::move(value);
    block.textType = true;
    return block;
}

// A text-typed block without a value of its own, holding children.
VersionBlock textGroup(std::string key, std::vector<VersionBlock> children) {
    VersionBlock block = textBlock(std::move(key), "");
    block.children = std::move(children);
    return block;
}

// Appends block at the end of out (which must be 4-byte aligned relative to the resource) and
// returns the offset of its value.
std::size_t appendBlock(Bytes& out, const VersionBlock& block) {
    Writer w(out);
    const std::size_t start = out.size();
    w.u16(start + 4, block.textType ? 1 : 0);
    const std::size_t valueAt = align4(w.utf16z(start + 6, block.key));
    std::size_t end = valueAt;
    std::size_t valueLength = 0;
    if (!block.binary.empty()) {
        end = valueAt + block.binary.size();
        out.resize(end, 0);
        std::copy(block.binary.begin(), block.binary.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(valueAt));
        valueLength = block.binary.size();
    } else if (!block.text.empty()) {
        end = w.utf16z(valueAt, block.text);
        valueLength = block.text.size() + 1;  // in UTF-16 units, NUL included
    }
    out.resize(end, 0);
    for (const VersionBlock& child : block.children) {
        out.resize(align4(out.size()), 0);
        appendBlock(out, child);
    }
    w.u16(start, static_cast<std::uint32_t>(out.size() - start));
    w.u16(start + 2, static_cast<std::uint32_t>(valueLength));
    return valueAt;
}

Bytes fixedFileInfo(const PeImageOptions& options) {
    Bytes info;
    Writer w(info);
    const std::uint32_t ms = (std::uint32_t{options.version.major} << 16) | options.version.minor;
    const std::uint32_t ls =
        (std::uint32_t{options.version.build} << 16) | options.version.revision;
    w.u32(0, options.signature);
    w.u32(4, 0x00010000);  // structure version 1.0
    w.u32(8, ms);          // file version
    w.u32(12, ls);
    w.u32(16, ms);  // product version
    w.u32(20, ls);
    w.u32(24, 0x3F);        // flags mask
    w.u32(32, 0x00040004);  // VOS_NT_WINDOWS32
    w.u32(36, 1);           // VFT_APP
    w.u32(48, 0);           // no file date
    return info;
}

// One resource directory with a single id entry pointing at target.
void directory(Writer& w, std::size_t at, std::uint32_t id, std::uint32_t target) {
    w.u16(at + 14, 1);  // one id entry, no named entries
    w.u32(at + 16, id);
    w.u32(at + 20, target);
}

}  // namespace

PeImage buildPeImage(const PeImageOptions& options) {
    PeImage image;
    Bytes& bytes = image.bytes;
    Writer w(bytes);

    // DOS header with the customary stub message, then the PE header.
    w.bytes(0, "MZ");
    w.u16(0x18, 0x40);  // new-format header
    w.bytes(0x40, "This program cannot be run in DOS mode.\r\r\n$");
    image.peHeader = 0x80;
    w.u32(0x3C, static_cast<std::uint32_t>(image.peHeader));

    const std::uint32_t optionalSize = options.pe32Plus ? 240 : 224;
    w.bytes(image.peHeader, std::string_view("PE\0\0", 4));
    w.u16(image.peHeader + 4, options.pe32Plus ? 0x8664 : 0x14C);
    w.u16(image.peHeader + 6, 2);  // .text and .rsrc
    w.u16(image.peHeader + 20, optionalSize);
    w.u16(image.peHeader + 22, options.pe32Plus ? 0x0022 : 0x0102);  // executable (32-bit)

    // .text: the entry point is "xor eax, eax; ret", which ends the process with exit code 0.
    const std::size_t textOffset = kFileAlignment;
    w.bytes(textOffset, "\x31\xC0\xC3");
    const std::uint32_t textSize = 3;

    // .rsrc: three directory levels, the data entry, then the version block.
    const std::size_t resourceOffset = textOffset + kFileAlignment;
    image.resourceData = resourceOffset;
    image.typeDirectory = resourceOffset;
    image.nameDirectory = resourceOffset + 0x18;
    image.languageDirectory = resourceOffset + 0x30;
    image.dataEntry = resourceOffset + 0x48;
    image.versionInfo = resourceOffset + 0x58;
    directory(w, image.typeDirectory, options.resourceType, 0x80000000u | 0x18);
    directory(w, image.nameDirectory, 1, 0x80000000u | 0x30);
    directory(w, image.languageDirectory, 0x0409, 0x48);

    const std::string versionText =
        std::to_string(options.version.major) + "." + std::to_string(options.version.minor) + "." +
        std::to_string(options.version.build) + "." + std::to_string(options.version.revision);
    const VersionBlock root = binaryBlock(
        "VS_VERSION_INFO", fixedFileInfo(options),
        {textGroup("StringFileInfo",
                   {textGroup("040904B0", {textBlock("CompanyName", "Velmora"),
                                           textBlock("FileDescription", "Velmora"),
                                           textBlock("FileVersion", versionText),
                                           textBlock("ProductName", "Velmora"),
                                           textBlock("ProductVersion", versionText)})}),
         textGroup("VarFileInfo", {binaryBlock("Translation", {0x09, 0x04, 0xB0, 0x04})})});
    bytes.resize(image.versionInfo, 0);
    image.fixedFileInfo = appendBlock(bytes, root);
    image.versionInfoSize = bytes.size() - image.versionInfo;
    w.u32(image.dataEntry,
          static_cast<std::uint32_t>(kResourceRva + (image.versionInfo - resourceOffset)));
    w.u32(image.dataEntry + 4, static_cast<std::uint32_t>(image.versionInfoSize));

    const auto resourceSize = static_cast<std::uint32_t>(bytes.size() - resourceOffset);
    const std::uint32_t resourceRawSize = alignUp(resourceSize, kFileAlignment);
    bytes.resize(resourceOffset + resourceRawSize, 0);

    // Optional header: the fields shared by both forms sit at the same offsets up to 70.
    const std::size_t o = image.peHeader + 24;
    image.optionalHeader = o;
    w.u16(o, options.pe32Plus ? 0x20B : 0x10B);
    w.u16(o + 2, 14);               // linker version
    w.u32(o + 4, kFileAlignment);   // size of code
    w.u32(o + 8, resourceRawSize);  // size of initialised data
    w.u32(o + 16, kTextRva);        // entry point
    w.u32(o + 20, kTextRva);        // base of code
    if (options.pe32Plus) {
        w.u64(o + 24, 0x140000000ull);  // image base
    } else {
        w.u32(o + 24, kResourceRva);  // base of data
        w.u32(o + 28, 0x400000);      // image base
    }
    w.u32(o + 32, kSectionAlignment);
    w.u32(o + 36, kFileAlignment);
    w.u16(o + 40, 6);  // operating system version
    w.u16(o + 48, 6);  // subsystem version
    w.u32(o + 56, kResourceRva + alignUp(resourceSize, kSectionAlignment));  // size of image
    w.u32(o + 60, kFileAlignment);                                           // size of headers
    w.u16(o + 68, 2);                                                        // Windows GUI
    w.u16(o + 70, 0x8140);         // NX compatible, dynamic base, terminal-server aware
    const std::size_t sizes = 72;  // stack and heap reserve and commit: 4 or 8 bytes each
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t value = i % 2 == 0 ? 0x100000 : 0x1000;
        if (options.pe32Plus) {
            w.u64(o + sizes + 8 * i, value);
        } else {
            w.u32(o + sizes + 4 * i, value);
        }
    }
    const std::size_t countField = options.pe32Plus ? 108 : 92;
    w.u32(o + countField, 16);
    w.u32(o + countField + 4 + 2 * 8, kResourceRva);  // resource directory entry
    w.u32(o + countField + 4 + 2 * 8 + 4, resourceSize);

    // Section table.
    const std::size_t s = o + optionalSize;
    image.sectionTable = s;
    w.bytes(s, ".text");
    w.u32(s + 8, textSize);
    w.u32(s + 12, kTextRva);
    w.u32(s + 16, kFileAlignment);
    w.u32(s + 20, static_cast<std::uint32_t>(textOffset));
    w.u32(s + 36, 0x60000020u);  // code, executable, readable
    image.resourceSection = s + 40;
    const std::size_t r = image.resourceSection;
    w.bytes(r, ".rsrc");
    w.u32(r + 8, resourceSize);
    w.u32(r + 12, kResourceRva);
    w.u32(r + 16, resourceRawSize);
    w.u32(r + 20, static_cast<std::uint32_t>(resourceOffset));
    w.u32(r + 36, 0x40000040u);  // initialised data, readable
    return image;
}

bool writePeImage(const std::string& path, const PeImageOptions& options) {
    const PeImage image = buildPeImage(options);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.bytes.data()),
              static_cast<std::streamsize>(image.bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace velmora::test
