#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora {

// A file or folder share link as the transfer actions read it: after "/file/" or "/folder/"
// come a 22-character public handle, "#" and the node key; both are Base64 in either alphabet.
struct ShareLink {
    // 20 for a file link, 21 for a folder link (the node types they name).
    std::int32_t type = 0;
    std::vector<std::uint8_t> handle;
    std::vector<std::uint8_t> key;
};

// The parts of `text` when it holds a link of `marker` ("/file/" or "/folder/"); none when the
// text after the marker is shorter than 25 characters, has no "#" at position 22, or the handle
// or key decode to nothing.
std::optional<ShareLink> parseShareLink(std::string_view text, std::string_view marker);
// The file form first, then the folder form.
std::optional<ShareLink> parseShareLink(std::string_view text);

}  // namespace velmora
