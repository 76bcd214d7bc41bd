#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora {

// Decodes the key or handle text of a share or join link. Links are written in either Base64
// alphabet (share links of files and folders carry the standard one, join links and
// new-record links the URL-safe one), with or without padding; both read back to the same
// bytes here.
std::vector<std::uint8_t> decodeLinkText(std::string_view text);

}  // namespace velmora
