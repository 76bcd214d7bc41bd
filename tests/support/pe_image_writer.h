#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pe_version_reader.h"

namespace velmora::test {

// What the generated executable looks like. The default is a 32-bit Windows GUI executable
// with a version resource holding the given file version.
struct PeImageOptions {
    FileVersion version;
    bool pe32Plus = false;                  // a 64-bit image (PE32+) instead of PE32
    std::uint32_t resourceType = 16;        // 16 is RT_VERSION; 3 (RT_ICON) gives no version
    std::uint32_t signature = 0xFEEF04BDu;  // VS_FIXEDFILEINFO signature
};

// A generated image and the file offsets of the structures a version lookup walks, so that
// tests can damage one field at a time.
struct PeImage {
    std::vector<std::uint8_t> bytes;
    std::size_t peHeader = 0;  // "PE\0\0", followed by the COFF header
    std::size_t optionalHeader = 0;
    std::size_t sectionTable = 0;
    std::size_t resourceSection = 0;  // the ".rsrc" entry of the section table
    std::size_t resourceData = 0;     // root resource directory
    std::size_t typeDirectory = 0;    // root directory; its one entry names the type
    std::size_t nameDirectory = 0;
    std::size_t languageDirectory = 0;
    std::size_t dataEntry = 0;
    std::size_t versionInfo = 0;      // VS_VERSIONINFO block
    std::size_t versionInfoSize = 0;  // its length, string and translation tables included
    std::size_t fixedFileInfo = 0;    // VS_FIXEDFILEINFO inside it
};

// Builds a small but complete executable: DOS header, PE headers, a ".text" section whose entry
// point returns 0, and a ".rsrc" section with the version resource (fixed file info, string
// table and translation), aligned as the format requires.
PeImage buildPeImage(const PeImageOptions& options);

// Writes buildPeImage(options) to path; false when the file cannot be written.
bool writePeImage(const std::string& path, const PeImageOptions& options);

}  // namespace velmora::test
