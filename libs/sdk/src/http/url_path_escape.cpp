/*
 * Percent-encodes a URL path byte by byte, leaving unreserved characters and "/" as they are.
 */
#include "http/url_path_escape.h"

namespace velmora {
namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string escapeUrlPath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    // The length of the input is only a lower bound; each escaped byte takes three.
    escaped.reserve(path.size());
    for (const unsigned char c : path) {
        if (isUnreserved(c) || c == '/') {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            // Each hex digit is a 4-bit half of the byte. For example, a space (0x20) becomes
            // "%20".
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xF];
        }
    }
    return escaped;
}

}  // namespace velmora
