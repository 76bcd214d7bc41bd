#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/crypto_callbacks.h"

namespace velmora {

class CryptoModule;

// AES in CBC without padding and in ECB mode, for data in whole 16-byte blocks. The output is
// as long as the data; data that is not a whole number of blocks delivers null (logged as a
// warning). Keys: 16 bytes for aes128, 32 for aes256; CBC reads a 16-byte IV.
//
// Delivery and thread safety as AesCrypto: synchronous, result exactly once through
// CryptoModule::notifyBytes, one thread at a time.
class AesCryptoExtra {
public:
    AesCryptoExtra() = default;
    virtual ~AesCryptoExtra() = default;
    AesCryptoExtra(const AesCryptoExtra&) = delete;
    AesCryptoExtra& operator=(const AesCryptoExtra&) = delete;

    virtual void aes128CbcNoPaddingEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                           const uint8_t* iv, const uint8_t* key,
                                           CryptoBytesCallback callback) = 0;
    virtual void aes128CbcNoPaddingDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                           const uint8_t* iv, const uint8_t* key,
                                           CryptoBytesCallback callback) = 0;
    virtual void aes128EcbEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                  const uint8_t* key, CryptoBytesCallback callback) = 0;
    virtual void aes128EcbDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                  const uint8_t* key, CryptoBytesCallback callback) = 0;
    virtual void aes256CbcNoPaddingEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                           const uint8_t* iv, const uint8_t* key,
                                           CryptoBytesCallback callback) = 0;
    virtual void aes256CbcNoPaddingDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                           const uint8_t* iv, const uint8_t* key,
                                           CryptoBytesCallback callback) = 0;
    virtual void aes256EcbEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                  const uint8_t* key, CryptoBytesCallback callback) = 0;
    virtual void aes256EcbDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                  const uint8_t* key, CryptoBytesCallback callback) = 0;
};

}  // namespace velmora
