#pragma once
#include "crypto/base64.h"

namespace velmora {

// Base64 on Crypto++'s encoder and decoder filters. Each call builds its own filter, so the
// object itself holds nothing.
class CryptoppBase64 : public Base64 {
public:
    std::size_t encode(const std::uint8_t* data, std::size_t size, char* out,
                       std::size_t capacity) override;
    std::size_t decode(const char* text, std::uint8_t* out, std::size_t capacity) override;
    std::size_t encodeUrlSafe(const std::uint8_t* data, std::size_t size, char* out,
                              std::size_t capacity) override;
    std::size_t decodeUrlSafe(const char* text, std::uint8_t* out, std::size_t capacity) override;
};

}  // namespace velmora
