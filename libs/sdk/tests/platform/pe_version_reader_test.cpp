/*
 * Tests reading the file version of Windows executable images built in memory by buildPeImage.
 * versionCode folds the four version parts into one unsigned 32-bit number; readPeFileVersion
 * reads the fixed version of an image's version resource from a byte span and gives nothing for
 * any image it cannot follow; peFileVersionCode does the same for a file on disk and gives 0 on
 * failure. The malformed and truncated tests damage or cut a reference image and expect nothing
 * back.
 */
#include "platform/pe_version_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "support/pe_image_writer.h"
#include "support/temp_folder.h"

namespace velmora {
namespace {

using test::buildPeImage;
using test::PeImage;
using test::PeImageOptions;

constexpr FileVersion kVersion{1, 8, 3, 0};

TEST(VersionCode, WrapsInUnsigned32BitArithmetic) {
    struct Case {
        FileVersion version;
        std::uint32_t code;
    };
    const Case cases[] = {
        {{1, 8, 3, 0}, 1080300u},
        {{0, 0, 0, 0}, 0u},
        {{0, 0, 0, 99}, 99u},
        {{4294, 96, 72, 95}, 4294967295u},
        {{4295, 0, 0, 0}, 32704u},  // 4295000000 mod 2^32
        {{65535, 65535, 65535, 65535}, 1772459595u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(versionCode(c.version), c.code) << c.version.major << "." << c.version.minor;
    }
}

TEST(PeVersionReader, ReadsTheFixedFileVersionOfBothImageForms) {
    // Both the 32-bit and the PE32+ optional header layouts must give the same version.
    for (bool pe32Plus : {false, true}) {
        const FileVersion version{2, 0, 17, 65535};
        PeImage image = buildPeImage({.version = version, .pe32Plus = pe32Plus});
        EXPECT_EQ(readPeFileVersion(image.bytes), version) << "PE32+ " << pe32Plus;
    }
}

TEST(PeVersionReader, ImagesWithoutAUsableVersionGiveNothing) {
    // A resource of another type, a fixed info with another signature and an empty span all give
    // nothing.
    EXPECT_FALSE(readPeFileVersion(buildPeImage({.version = kVersion, .resourceType = 3}).bytes));
    EXPECT_FALSE(
        readPeFileVersion(buildPeImage({.version = kVersion, .signature = 0xFEEF04BC}).bytes));
    EXPECT_FALSE(readPeFileVersion(std::span<const std::uint8_t>()));
}

// One damaged field per case; each must give nothing, and under the sanitizers never a read
// outside the image.
TEST(PeVersionReader, MalformedImagesGiveNothing) {
    enum Width { k16 = 2, k32 = 4 };
    struct Case {
        const char* name;
        // Pointer to the PeImage field holding the file offset of the structure to damage; null
        // means the offset counts from the start of the file.
        std::size_t PeImage::*base;
        std::size_t offset;
        Width width;
        std::uint32_t value;
    };
    // Each case starts from this undamaged image, whose recorded offsets place the damage.
    const PeImage reference = buildPeImage({.version = kVersion});
    const std::uint32_t size = static_cast<std::uint32_t>(reference.bytes.size());
    std::size_t PeImage::*const none = nullptr;
    // For example, "only two data directories" writes 2 as four bytes at offset 92 of the optional
    // header, and "PE offset at the last bytes" points the header offset ten bytes before the end
    // of the file.
    const Case cases[] = {
        {"no MZ", none, 0, k16, 0},
        {"PE offset far beyond the file", none, 0x3C, k32, 0xFFFFFFF0u},
        {"PE offset at the last bytes", none, 0x3C, k32, size - 10},
        {"no PE signature", &PeImage::peHeader, 0, k32, 0},
        {"unknown optional header magic", &PeImage::optionalHeader, 0, k16, 0x107},
        {"optional header too small for the resource entry", &PeImage::peHeader, 20, k16, 112},
        {"optional header larger than the file", &PeImage::peHeader, 20, k16, 0xFFFF},
        {"only two data directories", &PeImage::optionalHeader, 92, k32, 2},
        {"no resource directory", &PeImage::optionalHeader, 112, k32, 0},
        {"resource directory size 0", &PeImage::optionalHeader, 116, k32, 0},
        {"resource directory outside every section", &PeImage::optionalHeader, 112, k32, 0x5000},
        {"resource directory in the code section", &PeImage::optionalHeader, 112, k32, 0x1000},
        {"resource directory at the top of the address space", &PeImage::optionalHeader, 112, k32,
         0xFFFFFFF8u},
        {"resource size smaller than its directories", &PeImage::optionalHeader, 116, k32, 8},
        {"no sections", &PeImage::peHeader, 6, k16, 0},
        {"section table beyond the file", &PeImage::peHeader, 6, k16, 0xFFFF},
        {"section data beyond the file", &PeImage::resourceSection, 20, k32, 0xFFFFFF00u},
        {"section raw size too small", &PeImage::resourceSection, 16, k32, 0x20},
        {"section above the resource directory", &PeImage::resourceSection, 12, k32, 0x3000},
        {"section at the top of the address space", &PeImage::resourceSection, 12, k32,
         0xFFFFFFFFu},
        {"65535 named type entries", &PeImage::typeDirectory, 12, k16, 0xFFFF},
        {"type entry is a leaf", &PeImage::typeDirectory, 20, k32, 0x18},
        {"type directory beyond the resource", &PeImage::typeDirectory, 20, k32, 0xFFFFFFF0u},
        {"type directory is the root itself", &PeImage::typeDirectory, 20, k32, 0x80000000u},
        {"resource id other than 1", &PeImage::nameDirectory, 16, k32, 2},
        {"resource named by a string", &PeImage::nameDirectory, 16, k32, 0x80000040u},
        {"name entry is a leaf", &PeImage::nameDirectory, 20, k32, 0x30},
        {"no language entry", &PeImage::languageDirectory, 14, k16, 0},
        {"language entry is a directory", &PeImage::languageDirectory, 20, k32, 0x80000048u},
        {"data entry beyond the resource", &PeImage::languageDirectory, 20, k32, 0x7FFFFFF8u},
        {"version data outside the section", &PeImage::dataEntry, 0, k32, 0x9000},
        {"version data in the code section", &PeImage::dataEntry, 0, k32, 0x1000},
        {"version data at the top of the address space", &PeImage::dataEntry, 0, k32, 0xFFFFFFF0u},
        {"version data size 0", &PeImage::dataEntry, 4, k32, 0},
        {"version data size short of the fixed info", &PeImage::dataEntry, 4, k32, 60},
        {"version data size beyond the section", &PeImage::dataEntry, 4, k32, 0x10000},
        {"block longer than its data", &PeImage::versionInfo, 0, k16, 0xFFFF},
        {"block shorter than its header", &PeImage::versionInfo, 0, k16, 4},
        {"block ends inside the key", &PeImage::versionInfo, 0, k16, 20},
        {"block ends inside the fixed info", &PeImage::versionInfo, 0, k16, 80},
        {"no value", &PeImage::versionInfo, 2, k16, 0},
        {"value shorter than the fixed info", &PeImage::versionInfo, 2, k16, 51},
        {"wrong fixed info signature", &PeImage::fixedFileInfo, 0, k32, 0xBD04EFFEu},
    };
    for (const Case& c : cases) {
        PeImage image = reference;
        // A null base means a plain file offset, as in the first two cases.
        const std::size_t at = (c.base ? image.*c.base : 0) + c.offset;
        // Stops the case if the damage would fall past the image, which would otherwise write out
        // of bounds.
        ASSERT_LE(at + c.width, image.bytes.size()) << c.name;
        // Writes the value low byte first, for instance 0x107 at width 2 as 0x07 then 0x01.
        for (int i = 0; i < c.width; ++i)
            image.bytes[at + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
        // Only the damaged bytes are exposed as the image, so that sanitizers see any overrun.
        std::vector<std::uint8_t> exact(image.bytes);
        EXPECT_FALSE(readPeFileVersion(exact)) << c.name;
    }
}

TEST(PeVersionReader, TruncatedImagesGiveNothingUntilTheVersionBlockIsWhole) {
    for (bool pe32Plus : {false, true}) {
        const PeImage image = buildPeImage({.version = kVersion, .pe32Plus = pe32Plus});
        // The image must become readable exactly at the first length holding the whole version
        // block; every shorter prefix gives nothing and every longer one, up to the full image,
        // gives kVersion.
        const std::size_t needed = image.versionInfo + image.versionInfoSize;
        for (std::size_t length = 0; length <= image.bytes.size(); ++length) {
            // A copy of just the prefix, so no bytes past length are reachable.
            std::vector<std::uint8_t> prefix(image.bytes.begin(), image.bytes.begin() + length);
            auto version = readPeFileVersion(prefix);
            if (length < needed) {
                EXPECT_FALSE(version) << "length " << length;
            } else {
                EXPECT_EQ(version, kVersion) << "length " << length;
            }
        }
    }
}

TEST(PeVersionReader, FileVersionCodeOfFiles) {
    test::TempFolder folder;
    const std::string client = folder.file("Velmora.exe");
    ASSERT_TRUE(test::writePeImage(client, {.version = kVersion}));
    EXPECT_EQ(peFileVersionCode(client), 1080300u);

    const std::string truncated = folder.file("truncated.exe");
    const PeImage image = buildPeImage({.version = kVersion});
    // Cut ten bytes into the fixed file info, so the version block is incomplete.
    std::ofstream(truncated, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()),
               static_cast<std::streamsize>(image.fixedFileInfo + 10));
    const std::string empty = folder.file("empty.exe");
    // Creates an empty file; the temporary stream closes at once.
    std::ofstream{empty};
    const std::string fifo = folder.file("fifo.exe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // A FIFO must not block the read: there is no writer and none will come.
    for (const std::string& path :
         {truncated, empty, fifo, folder.path().string(), folder.file("missing.exe")}) {
        // Every one of these gives 0: a cut image, an empty file, a FIFO with no writer, a folder
        // and a missing file.
        EXPECT_EQ(peFileVersionCode(path), 0u) << path;
    }
}

}  // namespace
}  // namespace velmora
