#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

class NodeData;

// The root an absolute path starts from. Paths name nodes by their names below a root picked
// by the prefix: "/" the cloud drive, "//bin/" the recycle bin, "//bak/" backups, "//reg/" the
// electronic register, "//shd/" shared folders, "//cnt/" contacts, and "//sec/" followed by a
// node handle and "/" the open secret folder with that root.
struct PathPrefix {
    // A root slot (0 to 4), 7 for the contacts root or 6 for a secret folder.
    std::uint32_t rootIndex = 0;
    // The secret folder's root id (rootIndex 6 only).
    std::uint64_t secretId = 0;
    // Characters of the path the prefix takes.
    std::size_t length = 0;
};

// The prefix of `path`, or none when the path is empty, does not start with "/", has an unknown
// "//" prefix or an empty secret handle.
std::optional<PathPrefix> parsePathPrefix(std::string_view path);

// What a path starts with for a node below `root`: "//bak", "//bin", "//reg", "//shd", "//cnt",
// "//sec/" and the root's handle, or nothing for the cloud drive and every other root.
std::string rootPathPrefix(const NodeData& root);

}  // namespace velmora
