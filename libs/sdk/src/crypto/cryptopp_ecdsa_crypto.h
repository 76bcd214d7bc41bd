/*
 * Declares the Crypto++ ECDSA provider: six overrides that route to three private helpers.
 * generateKeys takes the curve OID, while sign and verify read the curve from the DER key. The
 * pool is the only state: generateKeys and sign draw from it, while verify is static and touches
 * no member.
 */
#pragma once

#include <cryptopp/asn.h>
#include <cryptopp/osrng.h>

#include "crypto/ecdsa_crypto.h"

namespace velmora {

// EcdsaCrypto on Crypto++ (ECDSA<ECP, SHA512>). Owns one random pool, seeded from the
// operating system when constructed, for key generation and the per-signature nonce.
class CryptoppEcdsaCrypto final : public EcdsaCrypto {
public:
    CryptoppEcdsaCrypto() = default;
    ~CryptoppEcdsaCrypto() override = default;

    void ecdsa384GenerateKeys(CryptoModule& module, CryptoKeyPairCallback callback) override;
    void ecdsa384Sign(CryptoModule& module, const uint8_t* data, size_t size,
                      const uint8_t* privateKey, size_t privateKeySize,
                      CryptoBytesCallback callback) override;
    void ecdsa384Verify(CryptoModule& module, const uint8_t* data, size_t size,
                        const uint8_t* publicKey, size_t publicKeySize, const uint8_t* signature,
                        size_t signatureSize, CryptoResultCallback callback) override;
    void ecdsa521GenerateKeys(CryptoModule& module, CryptoKeyPairCallback callback) override;
    void ecdsa521Sign(CryptoModule& module, const uint8_t* data, size_t size,
                      const uint8_t* privateKey, size_t privateKeySize,
                      CryptoBytesCallback callback) override;
    void ecdsa521Verify(CryptoModule& module, const uint8_t* data, size_t size,
                        const uint8_t* publicKey, size_t publicKeySize, const uint8_t* signature,
                        size_t signatureSize, CryptoResultCallback callback) override;

private:
    // Builds a key pair on `curve` and reports it through the module's notifyKeyPair.
    void generateKeys(CryptoModule& module, const CryptoPP::OID& curve,
                      CryptoKeyPairCallback callback);
    // Expects a PKCS#8 DER private key of `privateKeySize` bytes and returns the signature bytes.
    std::unique_ptr<CryptoBytes> sign(const uint8_t* data, size_t size, const uint8_t* privateKey,
                                      size_t privateKeySize);
    static bool verify(const uint8_t* data, size_t size, const uint8_t* publicKey,
                       size_t publicKeySize, const uint8_t* signature, size_t signatureSize);

    // Shared by every generateKeys and sign call on this object.
    CryptoPP::AutoSeededRandomPool pool_;
};

}  // namespace velmora
