/*
 * Wraps Crypto++'s standard and URL-safe Base64 filters behind an interface that copies into a
 * caller's buffer. Each method builds a filter with no attached sink, so output collects inside
 * the filter, and runFilter pushes the input through and copies out as much as fits. The return
 * value is the number of bytes written, with no terminating null added.
 */
#include "crypto/cryptopp_base64.h"

#include <cryptopp/base64.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <exception>

namespace velmora {

namespace {

// Runs the whole input through the filter and copies at most `capacity` bytes of its output.
// Crypto++ reports trouble by throwing; here that becomes "nothing written".
std::size_t runFilter(CryptoPP::BufferedTransformation& filter, const std::uint8_t* data,
                      std::size_t size, std::uint8_t* out, std::size_t capacity) {
    try {
        filter.Put(data, size);
        // MessageEnd flushes the last partial group into the output; before it, up to two trailing
        // input bytes can still be held back.
        filter.MessageEnd();
        const std::size_t available = static_cast<std::size_t>(filter.MaxRetrievable());
        // Example: encoding 5 bytes makes 8 characters; with a capacity of 6, only the first 6 are
        // copied and 6 is returned.
        const std::size_t count = available < capacity ? available : capacity;
        return count == 0 ? 0 : filter.Get(out, count);
    } catch (const std::exception& e) {
        spdlog::error("Base64 filter failed: {}", e.what());
        return 0;
    }
}

const std::uint8_t* textBytes(const char* text) {
    return reinterpret_cast<const std::uint8_t*>(text);
}

std::size_t textLength(const char* text) {
    // A null text counts as empty, so decoding it writes nothing and returns 0.
    return text == nullptr ? 0 : std::strlen(text);
}

}  // namespace

std::size_t CryptoppBase64::encode(const std::uint8_t* data, std::size_t size, char* out,
                                   std::size_t capacity) {
    // Line breaks are turned off so the output is one unbroken string.
    CryptoPP::Base64Encoder encoder(nullptr, /*insertLineBreaks=*/false);
    return runFilter(encoder, data, size, reinterpret_cast<std::uint8_t*>(out), capacity);
}

std::size_t CryptoppBase64::decode(const char* text, std::uint8_t* out, std::size_t capacity) {
    CryptoPP::Base64Decoder decoder;
    return runFilter(decoder, textBytes(text), textLength(text), out, capacity);
}

std::size_t CryptoppBase64::encodeUrlSafe(const std::uint8_t* data, std::size_t size, char* out,
                                          std::size_t capacity) {
    // The URL-safe encoder writes no padding unless asked to.
    CryptoPP::Base64URLEncoder encoder(nullptr, /*insertLineBreaks=*/false, /*maxLineLength=*/-1);
    return runFilter(encoder, data, size, reinterpret_cast<std::uint8_t*>(out), capacity);
}

std::size_t CryptoppBase64::decodeUrlSafe(const char* text, std::uint8_t* out,
                                          std::size_t capacity) {
    CryptoPP::Base64URLDecoder decoder;
    return runFilter(decoder, textBytes(text), textLength(text), out, capacity);
}

}  // namespace velmora
