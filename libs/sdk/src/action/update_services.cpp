/*
 * Renders a file digest as the URL-safe Base64 text that update lists compare.
 */
#include "action/update_services.h"

#include "crypto/cryptopp_base64.h"

namespace velmora {

std::string updateHashText(const UpdateServices::Bytes& digest) {
    return CryptoppBase64().encodeUrlSafeText(digest.data(), digest.size());
}

}  // namespace velmora
