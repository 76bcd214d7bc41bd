#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Writes bytes as text and reads them back: node handles, keys, session texts and links.
//
// Contract: every operation is synchronous, runs on the caller's thread and never fails. The
// buffer forms write at most `capacity` units into the caller's buffer and return how many they
// wrote; what does not fit is dropped (callers that need an exact length compare the count).
// Encoders write no terminating NUL. Decoders skip every character outside their alphabet
// (padding, line breaks, spaces, the other alphabet's two characters), so any text decodes, and an
// empty or entirely foreign text gives 0 bytes. Objects hold no state their operations change,
// but each user keeps its own instance.
class Base64 {
public:
    virtual ~Base64() = default;

    // Standard alphabet ("+", "/"), "=" padding to a multiple of 4, no line breaks.
    virtual std::size_t encode(const std::uint8_t* data, std::size_t size, char* out,
                               std::size_t capacity) = 0;
    // Standard alphabet; `text` ends at its NUL.
    virtual std::size_t decode(const char* text, std::uint8_t* out, std::size_t capacity) = 0;
    // URL-safe alphabet ("-", "_"), no padding, no line breaks: ceil(4n / 3) characters.
    virtual std::size_t encodeUrlSafe(const std::uint8_t* data, std::size_t size, char* out,
                                      std::size_t capacity) = 0;
    // URL-safe alphabet; `text` ends at its NUL.
    virtual std::size_t decodeUrlSafe(const char* text, std::uint8_t* out,
                                      std::size_t capacity) = 0;

    // Whole-text forms over the buffer operations above. They carry their own names rather than
    // overloading the virtual ones, which every implementation would otherwise hide.
    std::string encodeText(const std::uint8_t* data, std::size_t size);
    std::string encodeUrlSafeText(const std::uint8_t* data, std::size_t size);
    std::vector<std::uint8_t> decodeText(std::string_view text);
    std::vector<std::uint8_t> decodeUrlSafeText(std::string_view text);
};

}  // namespace velmora
