#include "velmora/handle.h"

#include <algorithm>
#include <array>
#include <string>

#include "crypto/cryptopp_base64.h"

namespace velmora {

namespace {

constexpr std::size_t kHandleBytes = 6;

// Encodes the first `count` bytes of the id in memory order, as URL-safe base64 without
// padding. Written out by hand: every node read from the cache makes two handles, and the
// general encoder cost more than reading the row.
std::string encodeIdBytes(std::uint64_t id, std::size_t count) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    text.reserve((count * 4 + 2) / 3);
    // Little-endian order: byte i of the id is bits 8i..8i+7.
    for (std::size_t first = 0; first < count; first += 3) {
        const std::size_t taken = std::min<std::size_t>(3, count - first);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < taken; ++i) {
            group |= static_cast<std::uint32_t>((id >> (8 * (first + i))) & 0xFF) << (16 - 8 * i);
        }
        for (std::size_t i = 0; i <= taken; ++i) {
            text += kAlphabet[(group >> (18 - 6 * i)) & 0x3F];
        }
    }
    return text;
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
