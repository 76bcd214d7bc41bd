/*
 * Builds and opens the nonce-prefixed AES-GCM blob on top of the module's asynchronous GCM calls.
 * Sealing adds the nonce in front of the module's output, and opening splits it back off.
 */
#include "crypto/gcm_blob.h"

#include <array>
#include <cassert>

#include "crypto/crypto_module.h"

namespace velmora {

void sealGcmBlob(CryptoModule& module, const std::uint8_t* data, std::size_t size,
                 const std::uint8_t* key, CryptoBytesCallback callback) {
    // Shared with the callback: the module reads the nonce later, on its own loop.
    auto nonce = std::make_shared<std::array<std::uint8_t, kGcmNonceLength>>();
    // A fresh random nonce per blob, since one key seals many blobs and GCM nonces must not repeat
    // under one key.
    module.generateRandomBytes(nonce->data(), nonce->size());
    module.aesGcmEncrypt(
        data, size, nonce->data(), key,
        [nonce, callback = std::move(callback)](std::unique_ptr<CryptoBytes> sealed) {
            if (sealed != nullptr)
                sealed->insert(sealed->begin(), nonce->begin(), nonce->end());
            callback(std::move(sealed));
        });
}

void openGcmBlob(CryptoModule& module, const std::uint8_t* blob, std::size_t size,
                 const std::uint8_t* key, CryptoBytesCallback callback) {
    assert(size > kGcmNonceLength);
    // The first 12 bytes serve as the nonce; the rest, ciphertext then tag, is what the module
    // decrypts and verifies.
    module.aesGcmDecrypt(blob + kGcmNonceLength, size - kGcmNonceLength, blob, key,
                         std::move(callback));
}

}  // namespace velmora
