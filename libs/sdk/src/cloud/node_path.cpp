/*
 * Maps between path prefixes and roots. parsePathPrefix matches the start of a path against a
 * table of six-character "//xxx/" prefixes and reports the root index, the secret root id and the
 * number of characters consumed. rootPathPrefix goes the other way, from a root node's type.
 */
#include "cloud/node_path.h"

#include <array>
#include <utility>

#include "velmora/handle.h"
#include "velmora/node_data.h"

namespace velmora {

namespace {

constexpr std::size_t kPrefixLength = 6;
constexpr std::uint32_t kSecretIndex = kNodeSecretRoot;

// In the order they are tried; each is compared over exactly six characters.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 6> kPrefixes{{
    {"//bin/", kNodeRecycleBin},
    {"//bak/", kNodeBackups},
    {"//reg/", kNodeElectronicRegister},
    {"//shd/", kNodeSharedFolders},
    {"//cnt/", kNodeContacts},
    {"//sec/", kSecretIndex},
}};

}  // namespace

std::optional<PathPrefix> parsePathPrefix(std::string_view path) {
    if (path.empty() || path[0] != '/') {
        return std::nullopt;
    }
    if (path.size() < 2 || path[1] != '/') {
        // A single leading slash is the cloud drive, and it consumes one character.
        return PathPrefix{kNodeCloudDrive, 0, 1};
    }
    // substr clamps, so a path shorter than six characters gives a shorter head that matches no
    // entry.
    const std::string_view head = path.substr(0, kPrefixLength);
    for (const auto& [text, index] : kPrefixes) {
        if (head != text) {
            continue;
        }
        if (index != kSecretIndex) {
            return PathPrefix{index, 0, kPrefixLength};
        }
        const std::string_view rest = path.substr(kPrefixLength);
        // The handle runs up to the next slash, or to the end of the path when there is none.
        const std::size_t slash = rest.find('/');
        const std::string_view handle = rest.substr(0, slash);
        if (handle.empty()) {
            return std::nullopt;
        }
        // "//sec/ABC/x" gives 6 + 3 + 1 = 10, while "//sec/ABC" gives 9, since no slash follows
        // the handle.
        const std::size_t length =
            kPrefixLength + handle.size() + (slash != std::string_view::npos ? 1 : 0);
        return PathPrefix{kSecretIndex, overwriteIdFromHandle(0, handle), length};
    }
    return std::nullopt;
}

std::string rootPathPrefix(const NodeData& root) {
    switch (root.getType()) {
        case kNodeBackups:
            return "//bak";
        case kNodeRecycleBin:
            return "//bin";
        case kNodeElectronicRegister:
            return "//reg";
        case kNodeSharedFolders:
            return "//shd";
        case kNodeContacts:
            return "//cnt";
        case kNodeSecretRoot:
            // Unlike the other prefixes, this one carries the root's handle.
            return "//sec/" + root.getHandle();
        default:
            return std::string();
    }
}

}  // namespace velmora
