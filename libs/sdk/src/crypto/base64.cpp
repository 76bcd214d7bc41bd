/*
 * Builds the whole-text Base64 forms on the virtual buffer operations. Each form sizes a buffer
 * for the largest possible result, lets the virtual call fill it, and shrinks it to the count
 * returned.
 */
#include "crypto/base64.h"

namespace velmora {

namespace {

// Every 3 input bytes become 4 characters; padding never goes beyond that.
std::size_t encodedCapacity(std::size_t size) {
    // 4 bytes give 8 characters, which is enough for the padded form; the unpadded form writes 6.
    return (size + 2) / 3 * 4;
}

// Decoding never yields more bytes than 3 per 4 characters of the input.
std::size_t decodedCapacity(std::size_t length) {
    // The added 3 covers a last group shorter than 4 characters: 6 unpadded characters give room
    // for 6 bytes and decode to 4.
    return length / 4 * 3 + 3;
}

}  // namespace

std::string Base64::encodeText(const std::uint8_t* data, std::size_t size) {
    std::string text(encodedCapacity(size), '\0');
    text.resize(encode(data, size, text.data(), text.size()));
    return text;
}

std::string Base64::encodeUrlSafeText(const std::uint8_t* data, std::size_t size) {
    std::string text(encodedCapacity(size), '\0');
    text.resize(encodeUrlSafe(data, size, text.data(), text.size()));
    return text;
}

std::vector<std::uint8_t> Base64::decodeText(std::string_view text) {
    // decode reads only up to a NUL, so the view is copied into a terminated string; a NUL inside
    // the text ends decoding there.
    const std::string terminated(text);
    std::vector<std::uint8_t> bytes(decodedCapacity(text.size()));
    bytes.resize(decode(terminated.c_str(), bytes.data(), bytes.size()));
    return bytes;
}

std::vector<std::uint8_t> Base64::decodeUrlSafeText(std::string_view text) {
    const std::string terminated(text);
    std::vector<std::uint8_t> bytes(decodedCapacity(text.size()));
    bytes.resize(decodeUrlSafe(terminated.c_str(), bytes.data(), bytes.size()));
    return bytes;
}

}  // namespace velmora
