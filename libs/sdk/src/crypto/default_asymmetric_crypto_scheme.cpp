/*
 * Replaces three key operations of the symmetric scheme so node keys are protected by the module's
 * RSA calls instead of key wrap. The data, metadata, fingerprint and attribute operations are
 * inherited unchanged.
 */
#include "crypto/default_asymmetric_crypto_scheme.h"

#include "crypto/crypto_module.h"
#include "velmora/log_site.h"

namespace velmora {

// The filesystem key is ignored, so a null and a present one give the same result.
void DefaultAsymmetricCryptoScheme::deriveNodeKey(const CryptoBytes* /*filesystemKey*/,
                                                  const CryptoBytes& key,
                                                  CryptoBytesCallback callback) {
    callback(std::make_unique<CryptoBytes>(key));
}

void DefaultAsymmetricCryptoScheme::encryptKey(const CryptoBytes& key,
                                               const CryptoBytes& protectingKey,
                                               CryptoBytesCallback callback) {
    // Only the plaintext key length is checked here; the public key's size and encoding are left
    // to the module's RSA encryption.
    if (key.size() != 32) {
        logAt("velmora::DefaultAsymmetricCryptoScheme::encryptKey", spdlog::level::err,
              "Invalid key");
        return callback(nullptr);
    }
    // The callback goes straight to the module, so whatever the RSA call delivers, including null,
    // reaches the caller unchanged.
    module_->rsaEncrypt(key.data(), key.size(), protectingKey.data(), protectingKey.size(),
                        std::move(callback));
}

void DefaultAsymmetricCryptoScheme::decryptKey(const CryptoBytes& protectedKey,
                                               const CryptoBytes& protectingKey,
                                               CryptoBytesCallback callback) {
    // No size checks on either input; a mis-sized ciphertext or private key is left for the RSA
    // call to reject.
    module_->rsaDecrypt(protectedKey.data(), protectedKey.size(), protectingKey.data(),
                        protectingKey.size(),
                        [callback = std::move(callback)](std::unique_ptr<CryptoBytes> key) {
                            // RSA decryption reports some failures as an empty buffer; every
                            // caller of a key decryption expects null for a failure.
                            if (key != nullptr && key->empty())
                                key.reset();
                            callback(std::move(key));
                        });
}

}  // namespace velmora
