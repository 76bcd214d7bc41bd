#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/crypto_callbacks.h"

namespace velmora {

class CryptoModule;

// SHA-2 digests and PBKDF2 with HMAC-SHA-512 (RFC 8018).
//
// Every operation computes synchronously and delivers exactly once through `module`
// (notifyBytes). No operation fails in practice; should the library throw, the result is null
// and a warning is logged.
//
// Thread safety: none; implementations restart shared hash objects on every call.
class ShaHash {
public:
    ShaHash() = default;
    virtual ~ShaHash() = default;
    ShaHash(const ShaHash&) = delete;
    ShaHash& operator=(const ShaHash&) = delete;

    // The 32-, 48- and 64-byte digests of `size` bytes of `data`.
    virtual void sha256(CryptoModule& module, const uint8_t* data, size_t size,
                        CryptoBytesCallback callback) = 0;
    virtual void sha384(CryptoModule& module, const uint8_t* data, size_t size,
                        CryptoBytesCallback callback) = 0;
    virtual void sha512(CryptoModule& module, const uint8_t* data, size_t size,
                        CryptoBytesCallback callback) = 0;
    // The 64-byte key derived with exactly `iterations` rounds (0 counts as 1).
    virtual void pbkdf2Sha512(CryptoModule& module, const uint8_t* password, size_t passwordSize,
                              const uint8_t* salt, size_t saltSize, uint32_t iterations,
                              CryptoBytesCallback callback) = 0;
};

}  // namespace velmora
