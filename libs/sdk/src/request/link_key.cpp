#include "request/link_key.h"

#include <string>

#include "crypto/cryptopp_base64.h"

namespace velmora {

std::vector<std::uint8_t> decodeLinkText(std::string_view text) {
    // The URL-safe decoder skips "+" and "/", so the standard alphabet is mapped onto it
    // first; padding is dropped either way.
    std::string urlSafe;
    urlSafe.reserve(text.size());
    for (char c : text) {
        if (c == '+') urlSafe += '-';
        else if (c == '/') urlSafe += '_';
        else if (c != '=') urlSafe += c;
    }
    return CryptoppBase64().decodeUrlSafeText(urlSafe);
}

}  // namespace velmora
