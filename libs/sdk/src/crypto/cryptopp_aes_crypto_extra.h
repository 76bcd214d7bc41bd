/*
 * Declares the Crypto++ AES provider: eight overrides that differ only in mode, direction and key
 * size, one static helper that does the work, and four long-lived cipher objects that the
 * overrides pass to it by reference. Each call rekeys one of those objects, so the key stays in
 * the object until the next call on it replaces it.
 */
#pragma once

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include "crypto/aes_crypto_extra.h"

namespace velmora {

// AesCryptoExtra on Crypto++; cipher objects built once and rekeyed per call (one thread).
class CryptoppAesCryptoExtra final : public AesCryptoExtra {
public:
    CryptoppAesCryptoExtra() = default;
    ~CryptoppAesCryptoExtra() override = default;

    // For every override, `data` must be `size` bytes in whole 16-byte blocks, `key` must be 16
    // bytes for the aes128 methods and 32 for aes256, and `iv`, where present, must be 16 bytes.
    // The result goes to `callback` through the module.
    void aes128CbcNoPaddingEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                   const uint8_t* iv, const uint8_t* key,
                                   CryptoBytesCallback callback) override;
    void aes128CbcNoPaddingDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                   const uint8_t* iv, const uint8_t* key,
                                   CryptoBytesCallback callback) override;
    void aes128EcbEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                          const uint8_t* key, CryptoBytesCallback callback) override;
    void aes128EcbDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                          const uint8_t* key, CryptoBytesCallback callback) override;
    void aes256CbcNoPaddingEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                   const uint8_t* iv, const uint8_t* key,
                                   CryptoBytesCallback callback) override;
    void aes256CbcNoPaddingDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                   const uint8_t* iv, const uint8_t* key,
                                   CryptoBytesCallback callback) override;
    void aes256EcbEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                          const uint8_t* key, CryptoBytesCallback callback) override;
    void aes256EcbDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                          const uint8_t* key, CryptoBytesCallback callback) override;

private:
    // Rekeys `cipher` (with `iv` when not null) and transforms whole blocks into a new vector;
    // null when the data is not a whole number of blocks.
    static std::unique_ptr<CryptoBytes> transform(CryptoPP::SymmetricCipher& cipher,
                                                  const uint8_t* data, size_t size,
                                                  const uint8_t* iv, const uint8_t* key,
                                                  size_t keyLength);

    // Each of the four cipher objects serves both key sizes; the key length given when rekeying
    // picks AES-128 or AES-256.
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cbcEncryptor_;
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cbcDecryptor_;
    CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption ecbEncryptor_;
    CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption ecbDecryptor_;
};

}  // namespace velmora
