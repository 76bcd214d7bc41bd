#pragma once

#include <cryptopp/sha.h>

#include "crypto/sha_hash.h"

namespace velmora {

// ShaHash on Crypto++. The three hash objects are built once and restarted by every call (one
// thread at a time); the PBKDF2 object is built per call.
class CryptoppShaHash final : public ShaHash {
public:
    CryptoppShaHash() = default;
    ~CryptoppShaHash() override = default;

    void sha256(CryptoModule& module, const uint8_t* data, size_t size,
                CryptoBytesCallback callback) override;
    void sha384(CryptoModule& module, const uint8_t* data, size_t size,
                CryptoBytesCallback callback) override;
    void sha512(CryptoModule& module, const uint8_t* data, size_t size,
                CryptoBytesCallback callback) override;
    void pbkdf2Sha512(CryptoModule& module, const uint8_t* password, size_t passwordSize,
                      const uint8_t* salt, size_t saltSize, uint32_t iterations,
                      CryptoBytesCallback callback) override;

private:
    static void digest(CryptoModule& module, CryptoPP::HashTransformation& hash,
                       const uint8_t* data, size_t size, CryptoBytesCallback callback);

    CryptoPP::SHA256 sha256_;
    CryptoPP::SHA384 sha384_;
    CryptoPP::SHA512 sha512_;
};

}  // namespace velmora
