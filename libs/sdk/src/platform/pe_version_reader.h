#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmora {

// The four 16-bit parts of a file version as a version resource's fixed file info holds them.
struct FileVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
    std::uint16_t revision = 0;

    bool operator==(const FileVersion&) const = default;
};

// ((major × 100 + minor) × 100 + build) × 100 + revision, wrapping in unsigned 32-bit
// arithmetic: version codes sent to the service have always been 32-bit values, so large parts
// wrap rather than overflow.
std::uint32_t versionCode(const FileVersion& version);

// The file version of a PE image (PE32 or PE32+): resource type RT_VERSION (16), resource id 1,
// its first language, a VS_VERSIONINFO block whose value is a VS_FIXEDFILEINFO with signature
// 0xFEEF04BD. Empty for any malformed, truncated or unrelated input; every read is checked
// against the bytes given, so hostile input cannot make it read outside them.
std::optional<FileVersion> readPeFileVersion(std::span<const std::uint8_t> image);

// The same for a file on disk. Only the headers and resource entries that the lookup visits are
// read, never the whole executable. Empty when the file cannot be opened or read.
std::optional<FileVersion> readPeFileVersion(const std::string& path);

// The version code of the PE file at path, 0 when it has no readable version resource.
std::uint32_t peFileVersionCode(const std::string& path);

}  // namespace velmora
