/*
 * Computes SHA-2 digests and PBKDF2-HMAC-SHA512 keys with Crypto++ and passes each result to the
 * caller through CryptoModule::notifyBytes. The three digest entry points hand one of the
 * instance's member hash objects to the static digest helper, which sizes its output from that
 * object. Both digest and PBKDF2 paths run inside catchCryptoFailure, each with its own message.
 * Whatever that returns goes on to notifyBytes.
 */
#include "crypto/cryptopp_sha_hash.h"

#include <cryptopp/pwdbased.h>

#include <algorithm>

#include "crypto/crypto_failure.h"
#include "crypto/crypto_module.h"

namespace velmora {

namespace {

// pbkdf2Sha512 takes no length parameter, so every derived key is this long, one SHA-512 output.
constexpr size_t kPbkdf2OutputLength = 64;

}  // namespace

void CryptoppShaHash::sha256(CryptoModule& module, const uint8_t* data, size_t size,
                             CryptoBytesCallback callback) {
    // The member object, not a fresh one, is hashed, so calls on one instance share it.
    digest(module, sha256_, data, size, std::move(callback));
}

void CryptoppShaHash::sha384(CryptoModule& module, const uint8_t* data, size_t size,
                             CryptoBytesCallback callback) {
    digest(module, sha384_, data, size, std::move(callback));
}

void CryptoppShaHash::sha512(CryptoModule& module, const uint8_t* data, size_t size,
                             CryptoBytesCallback callback) {
    digest(module, sha512_, data, size, std::move(callback));
}

void CryptoppShaHash::pbkdf2Sha512(CryptoModule& module, const uint8_t* password,
                                   size_t passwordSize, const uint8_t* salt, size_t saltSize,
                                   uint32_t iterations, CryptoBytesCallback callback) {
    auto result = catchCryptoFailure("PBKDF2 failed", [&] {
        auto derived = std::make_unique<CryptoBytes>(kPbkdf2OutputLength);
        const CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA512> kdf;
        // The library runs a count of 0 as 1; saying so here keeps its debug assertion quiet.
        kdf.DeriveKey(derived->data(), derived->size(), 0, password, passwordSize, salt, saltSize,
                      std::max<uint32_t>(iterations, 1));
        return derived;
    });
    module.notifyBytes(std::move(result), std::move(callback));
}

void CryptoppShaHash::digest(CryptoModule& module, CryptoPP::HashTransformation& hash,
                             const uint8_t* data, size_t size, CryptoBytesCallback callback) {
    auto result = catchCryptoFailure("Hashing failed", [&] {
        // For example 32 bytes for SHA256, 48 for SHA384 and 64 for SHA512.
        auto digest = std::make_unique<CryptoBytes>(hash.DigestSize());
        // Hashes and finishes in one step, which leaves the shared member object restarted for the
        // next call.
        hash.CalculateDigest(digest->data(), data, size);
        return digest;
    });
    module.notifyBytes(std::move(result), std::move(callback));
}

}  // namespace velmora
