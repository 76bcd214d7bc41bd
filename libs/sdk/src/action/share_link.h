#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora {

// A file or folder share link as the transfer and link actions read it: after "/file/" or
// "/folder/" come a public handle of 1 to 22 characters, "#" and the node key; both are Base64
// in either alphabet (LinkText's rules).
struct ShareLink {
    // 20 for a file link, 21 for a folder link (the node types they name).
    std::int32_t type = 0;
    std::vector<std::uint8_t> handle;
    std::vector<std::uint8_t> key;
};

// The parts of `text` when it holds a link of `marker` ("/file/" or "/folder/"); none when the
// handle is missing, longer than 22 characters or damaged, or the key is missing or damaged.
std::optional<ShareLink> parseShareLink(std::string_view text, std::string_view marker);
// The file form first, then the folder form.
std::optional<ShareLink> parseShareLink(std::string_view text);

}  // namespace velmora
