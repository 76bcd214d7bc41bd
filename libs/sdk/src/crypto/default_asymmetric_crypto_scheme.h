#pragma once
#include "crypto/default_crypto_scheme.h"

namespace velmora {

// Scheme 1: as scheme 0, except that node keys are encrypted with RSA-OAEP under a DER public
// key (384 bytes for RSA-3072) and recovered with the DER private key, and that a filesystem
// key is never mixed into a node key.
class DefaultAsymmetricCryptoScheme : public DefaultCryptoScheme {
public:
    explicit DefaultAsymmetricCryptoScheme(CryptoModule* module) : DefaultCryptoScheme(module) {}

    // Always a copy of `key`.
    void deriveNodeKey(const CryptoBytes* filesystemKey, const CryptoBytes& key,
                       CryptoBytesCallback callback) override;
    // "Invalid key" unless the key is 32 bytes; null when the public key does not decode.
    void encryptKey(const CryptoBytes& key, const CryptoBytes& protectingKey,
                    CryptoBytesCallback callback) override;
    // Null when decryption fails (wrong key, damaged or mis-sized ciphertext).
    void decryptKey(const CryptoBytes& protectedKey, const CryptoBytes& protectingKey,
                    CryptoBytesCallback callback) override;
};

}  // namespace velmora
