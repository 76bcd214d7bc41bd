/*
 * Implements the eight unpadded AES operations (128- and 256-bit, CBC and ECB, encrypt and
 * decrypt) by forwarding each one to transform with one of the four member cipher objects and a
 * key length of 16 or 32 bytes. transform checks that the input is made of whole 16-byte blocks,
 * rekeys the chosen cipher and writes the output into a new buffer the same size as the input.
 * Each public method then passes that buffer, or null for a rejected size, to the module's
 * notifyBytes along with the caller's callback.
 */
#include "crypto/cryptopp_aes_crypto_extra.h"

#include <spdlog/spdlog.h>

#include "crypto/crypto_failure.h"
#include "crypto/crypto_module.h"

namespace velmora {

namespace {

// Key lengths in bytes for SetKey. The same cipher object becomes AES-128 or AES-256 depending on
// which length it is given, so the caller's key must hold at least this many bytes.
constexpr size_t kAes128KeyBytes = 16;
constexpr size_t kAes256KeyBytes = 32;

}  // namespace

void CryptoppAesCryptoExtra::aes128CbcNoPaddingEncrypt(CryptoModule& module, const uint8_t* data,
                                                       size_t size, const uint8_t* iv,
                                                       const uint8_t* key,
                                                       CryptoBytesCallback callback) {
    // `iv` must point at 16 bytes, one AES block, because transform passes BLOCKSIZE as the IV
    // length.
    module.notifyBytes(transform(cbcEncryptor_, data, size, iv, key, kAes128KeyBytes),
                       std::move(callback));
}

void CryptoppAesCryptoExtra::aes128CbcNoPaddingDecrypt(CryptoModule& module, const uint8_t* data,
                                                       size_t size, const uint8_t* iv,
                                                       const uint8_t* key,
                                                       CryptoBytesCallback callback) {
    module.notifyBytes(transform(cbcDecryptor_, data, size, iv, key, kAes128KeyBytes),
                       std::move(callback));
}

void CryptoppAesCryptoExtra::aes128EcbEncrypt(CryptoModule& module, const uint8_t* data,
                                              size_t size, const uint8_t* key,
                                              CryptoBytesCallback callback) {
    // A null IV makes transform call SetKey instead of SetKeyWithIV, which is how the ECB paths
    // are told apart from the CBC ones.
    module.notifyBytes(transform(ecbEncryptor_, data, size, nullptr, key, kAes128KeyBytes),
                       std::move(callback));
}

void CryptoppAesCryptoExtra::aes128EcbDecrypt(CryptoModule& module, const uint8_t* data,
                                              size_t size, const uint8_t* key,
                                              CryptoBytesCallback callback) {
    module.notifyBytes(transform(ecbDecryptor_, data, size, nullptr, key, kAes128KeyBytes),
                       std::move(callback));
}

void CryptoppAesCryptoExtra::aes256CbcNoPaddingEncrypt(CryptoModule& module, const uint8_t* data,
                                                       size_t size, const uint8_t* iv,
                                                       const uint8_t* key,
                                                       CryptoBytesCallback callback) {
    // Uses the same CBC encryptor as the 128-bit path; only the 32-byte key length differs.
    module.notifyBytes(transform(cbcEncryptor_, data, size, iv, key, kAes256KeyBytes),
                       std::move(callback));
}

void CryptoppAesCryptoExtra::aes256CbcNoPaddingDecrypt(CryptoModule& module, const uint8_t* data,
                                                       size_t size, const uint8_t* iv,
                                                       const uint8_t* key,
                                                       CryptoBytesCallback callback) {
    module.notifyBytes(transform(cbcDecryptor_, data, size, iv, key, kAes256KeyBytes),
                       std::move(callback));
}

void CryptoppAesCryptoExtra::aes256EcbEncrypt(CryptoModule& module, const uint8_t* data,
                                              size_t size, const uint8_t* key,
                                              CryptoBytesCallback callback) {
    module.notifyBytes(transform(ecbEncryptor_, data, size, nullptr, key, kAes256KeyBytes),
                       std::move(callback));
}

void CryptoppAesCryptoExtra::aes256EcbDecrypt(CryptoModule& module, const uint8_t* data,
                                              size_t size, const uint8_t* key,
                                              CryptoBytesCallback callback) {
    module.notifyBytes(transform(ecbDecryptor_, data, size, nullptr, key, kAes256KeyBytes),
                       std::move(callback));
}

std::unique_ptr<CryptoBytes> CryptoppAesCryptoExtra::transform(CryptoPP::SymmetricCipher& cipher,
                                                               const uint8_t* data, size_t size,
                                                               const uint8_t* iv,
                                                               const uint8_t* key,
                                                               size_t keyLength) {
    // Example: 48 bytes is three blocks and passes; 20 bytes leaves a remainder of 4 and returns
    // null before any key is set. Zero passes, because 0 % 16 is 0.
    if (size % CryptoPP::AES::BLOCKSIZE != 0) {
        // The unpadded modes only work on whole blocks; a tail would be silently dropped.
        spdlog::warn("AES data of {} bytes is not a whole number of blocks", size);
        return nullptr;
    }
    // The lambda's buffer is what transform returns. Key setup and processing both happen inside
    // catchCryptoFailure under this message.
    return catchCryptoFailure("AES transformation failed", [&] {
        // Unpadded modes produce exactly as many bytes as they consume, so the output is sized to
        // the input up front.
        auto result = std::make_unique<CryptoBytes>(size);
        if (iv != nullptr) {
            // Rekeying with the IV on every call restarts the CBC chain, so the last block of one
            // call never feeds into the first block of the next.
            cipher.SetKeyWithIV(key, keyLength, iv, CryptoPP::AES::BLOCKSIZE);
        } else {
            cipher.SetKey(key, keyLength);
        }
        if (size > 0) {
            // Skipped for empty input, which yields an empty buffer rather than null.
            cipher.ProcessData(result->data(), data, size);
        }
        return result;
    });
}

}  // namespace velmora
