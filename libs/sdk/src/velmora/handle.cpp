#include "velmora/handle.h"

#include <array>
#include <string>

#include "crypto/cryptopp_base64.h"

namespace velmora {

namespace {

constexpr std::size_t kHandleBytes = 6;

// Encodes the first `count` bytes of the id in memory order.
std::string encodeIdBytes(std::uint64_t id, std::size_t count) {
    std::array<std::uint8_t, sizeof(std::uint64_t)> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(id >> (8 * i));
    }
    CryptoppBase64 base64;
    return base64.encodeUrlSafeText(bytes.data(), count);
}

}  // namespace

std::string idHandle(std::uint64_t id) {
    return encodeIdBytes(id, kHandleBytes);
}

std::string idHandleOrEmpty(std::uint64_t id) {
    return id == 0 ? std::string() : encodeIdBytes(id, kHandleBytes);
}

std::string fullIdHandle(std::uint64_t id) {
    return encodeIdBytes(id, sizeof(std::uint64_t));
}

std::uint64_t overwriteIdFromHandle(std::uint64_t id, std::string_view handle) {
    std::array<std::uint8_t, sizeof(std::uint64_t)> bytes{};
    const std::string text(handle);
    CryptoppBase64 base64;
    const std::size_t count = base64.decodeUrlSafe(text.c_str(), bytes.data(), bytes.size());
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned shift = static_cast<unsigned>(8 * i);
        id = (id & ~(std::uint64_t{0xFF} << shift)) | (std::uint64_t{bytes[i]} << shift);
    }
    return id;
}

}  // namespace velmora
