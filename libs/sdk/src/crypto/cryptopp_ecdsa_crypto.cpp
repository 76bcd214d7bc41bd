/*
 * Crypto++ ECDSA over the prime curves P-384 and P-521, always hashing with SHA-512. Key
 * generation builds curve parameters from an OID, makes a private key from the member pool,
 * derives the public key and returns both as DER through notifyKeyPair. Signing and verifying
 * decode a DER key, so they do not depend on which size-specific method was called. Their results
 * go back through notifyBytes and notifyResult.
 */
#include "crypto/cryptopp_ecdsa_crypto.h"

#include <cryptopp/eccrypto.h>
#include <cryptopp/oids.h>
#include <cryptopp/sha.h>
#include <spdlog/spdlog.h>

#include "crypto/crypto_failure.h"
#include "crypto/crypto_module.h"
#include "crypto/cryptopp_der_keys.h"

namespace velmora {

namespace {

using Ecdsa = CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA512>;

}  // namespace

void CryptoppEcdsaCrypto::ecdsa384GenerateKeys(CryptoModule& module,
                                               CryptoKeyPairCallback callback) {
    generateKeys(module, CryptoPP::ASN1::secp384r1(), std::move(callback));
}

void CryptoppEcdsaCrypto::ecdsa521GenerateKeys(CryptoModule& module,
                                               CryptoKeyPairCallback callback) {
    generateKeys(module, CryptoPP::ASN1::secp521r1(), std::move(callback));
}

// Signing and verifying take the curve from the key, so both sizes share one implementation.

void CryptoppEcdsaCrypto::ecdsa384Sign(CryptoModule& module, const uint8_t* data, size_t size,
                                       const uint8_t* privateKey, size_t privateKeySize,
                                       CryptoBytesCallback callback) {
    module.notifyBytes(sign(data, size, privateKey, privateKeySize), std::move(callback));
}

void CryptoppEcdsaCrypto::ecdsa521Sign(CryptoModule& module, const uint8_t* data, size_t size,
                                       const uint8_t* privateKey, size_t privateKeySize,
                                       CryptoBytesCallback callback) {
    module.notifyBytes(sign(data, size, privateKey, privateKeySize), std::move(callback));
}

void CryptoppEcdsaCrypto::ecdsa384Verify(CryptoModule& module, const uint8_t* data, size_t size,
                                         const uint8_t* publicKey, size_t publicKeySize,
                                         const uint8_t* signature, size_t signatureSize,
                                         CryptoResultCallback callback) {
    module.notifyResult(verify(data, size, publicKey, publicKeySize, signature, signatureSize),
                        std::move(callback));
}

void CryptoppEcdsaCrypto::ecdsa521Verify(CryptoModule& module, const uint8_t* data, size_t size,
                                         const uint8_t* publicKey, size_t publicKeySize,
                                         const uint8_t* signature, size_t signatureSize,
                                         CryptoResultCallback callback) {
    module.notifyResult(verify(data, size, publicKey, publicKeySize, signature, signatureSize),
                        std::move(callback));
}

void CryptoppEcdsaCrypto::generateKeys(CryptoModule& module, const CryptoPP::OID& curve,
                                       CryptoKeyPairCallback callback) {
    DerKeyPair keys = catchCryptoFailure("ECDSA key generation failed", [&] {
        CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP> parameters(curve);
        // Stores the curve as a named OID inside the DER rather than as explicit field parameters,
        // and keeps public points uncompressed. Both settings shape the DER that encodeDerKeyPair
        // produces.
        parameters.SetEncodeAsOID(true);
        parameters.SetPointCompression(false);
        Ecdsa::PrivateKey privateKey;
        // Draws the private exponent from pool_, so each generation advances the shared pool
        // state.
        privateKey.Initialize(pool_, parameters);
        Ecdsa::PublicKey publicKey;
        privateKey.MakePublicKey(publicKey);
        return encodeDerKeyPair(publicKey, privateKey);
    });
    // Both halves are moved out in public-then-private order, matching the order encodeDerKeyPair
    // fills them.
    module.notifyKeyPair(std::move(keys.first), std::move(keys.second), std::move(callback));
}

std::unique_ptr<CryptoBytes> CryptoppEcdsaCrypto::sign(const uint8_t* data, size_t size,
                                                       const uint8_t* privateKey,
                                                       size_t privateKeySize) {
    return catchCryptoFailure("ECDSA signing failed", [&] {
        Ecdsa::PrivateKey key;
        decodePrivateKey(key, privateKey, privateKeySize);
        const Ecdsa::Signer signer(key);
        // Allocates the maximum size first, then shrinks to the length SignMessage reports
        // writing. For P-384 that is 96 bytes: r and s of 48 bytes each.
        auto signature = std::make_unique<CryptoBytes>(signer.MaxSignatureLength());
        // pool_ supplies the per-signature random value, which is why sign is a member function
        // while verify can be static.
        signature->resize(signer.SignMessage(pool_, data, size, signature->data()));
        return signature;
    });
}

bool CryptoppEcdsaCrypto::verify(const uint8_t* data, size_t size, const uint8_t* publicKey,
                                 size_t publicKeySize, const uint8_t* signature,
                                 size_t signatureSize) {
    return catchCryptoFailure("ECDSA verification failed", [&] {
        Ecdsa::PublicKey key;
        decodePublicKey(key, publicKey, publicKeySize);
        const Ecdsa::Verifier verifier(key);
        // The signature comes from the network; the library only accepts the exact length.
        if (signatureSize != verifier.SignatureLength()) {
            // Example: a P-521 key expects 132 bytes, two 66-byte halves; a 131-byte signature
            // returns false here without reaching VerifyMessage.
            spdlog::warn("ECDSA signature of {} bytes, expected {}", signatureSize,
                         verifier.SignatureLength());
            return false;
        }
        // True only when the signature matches `data` hashed with SHA-512 under this key.
        return verifier.VerifyMessage(data, size, signature, signatureSize);
    });
}

}  // namespace velmora
