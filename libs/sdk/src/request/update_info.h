#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// The signed description of an update: the newest build of an application and the list of its
// files with their hash texts. On the wire it is an `UpdateInfo` flatbuffer (no file
// identifier, no size prefix) carried as bytes inside the update response, and the update
// signature covers exactly those bytes.
struct UpdateDescription {
    std::string app;
    std::uint32_t version = 0;
    std::string platform;
    std::string changelog;
    std::string updateUrl;
    std::vector<std::string> paths;   // one per listed file, in list order
    std::vector<std::string> hashes;  // parallel to paths

    bool operator==(const UpdateDescription&) const = default;
};

// The `UpdateInfo` bytes of a description, as the publishing side signs them: every text is
// written, an empty one as an empty string, and the version only when it is not 0.
// paths and hashes must have the same length; the shorter one decides the number of entries.
std::vector<std::uint8_t> buildUpdateInfo(const UpdateDescription& description);

// Reads `UpdateInfo` bytes after running the flatbuffers verifier over them (default limits).
// Absent texts and an absent file list read as empty; an absent path or hash of an entry reads as
// an empty text. Empty for bytes that do not verify (nothing unverified is ever read) and for a
// description whose texts together are longer than its bytes (texts or entries referenced many
// times, which would make the reading take far more memory than the description).
std::optional<UpdateDescription> readUpdateInfo(std::span<const std::uint8_t> bytes);

// A whole "UPDR" update response (4-byte size prefix, file identifier, minimum alignment 8) that
// carries info and signature as its two byte vectors, both always present; error is written
// only when it is not 0. This is what the service answers and what the publishing side writes.
std::vector<std::uint8_t> buildUpdateResponse(std::span<const std::uint8_t> info,
                                              std::span<const std::uint8_t> signature,
                                              std::int32_t error = 0);

}  // namespace velmora
