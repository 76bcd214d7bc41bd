#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/crypto_callbacks.h"

namespace velmora {

class CryptoModule;

// ECDSA with SHA-512 over P-384 (96-byte signatures) and P-521 (132-byte signatures).
// Signatures are IEEE P1363: r then s, each big-endian and as long as the curve order. Keys in
// DER: public keys as X.509 SubjectPublicKeyInfo (named curve, uncompressed point), private
// keys as PKCS#8. Signing and verifying take the curve from the key.
//
// Every operation computes synchronously and delivers exactly once through `module`
// (notifyBytes, notifyKeyPair or notifyResult). Failure values: sign delivers null when the
// private key does not decode; verify delivers false for a signature that does not verify,
// is not exactly the curve's length, or a public key that does not decode. Signatures arrive
// from the network, so no input ever makes an operation throw.
//
// Thread safety: none; the random pool is shared by all calls of one instance.
class EcdsaCrypto {
public:
    EcdsaCrypto() = default;
    virtual ~EcdsaCrypto() = default;
    EcdsaCrypto(const EcdsaCrypto&) = delete;
    EcdsaCrypto& operator=(const EcdsaCrypto&) = delete;

    virtual void ecdsa384GenerateKeys(CryptoModule& module, CryptoKeyPairCallback callback) = 0;
    virtual void ecdsa384Sign(CryptoModule& module, const uint8_t* data, size_t size,
                              const uint8_t* privateKey, size_t privateKeySize,
                              CryptoBytesCallback callback) = 0;
    virtual void ecdsa384Verify(CryptoModule& module, const uint8_t* data, size_t size,
                                const uint8_t* publicKey, size_t publicKeySize,
                                const uint8_t* signature, size_t signatureSize,
                                CryptoResultCallback callback) = 0;
    virtual void ecdsa521GenerateKeys(CryptoModule& module, CryptoKeyPairCallback callback) = 0;
    virtual void ecdsa521Sign(CryptoModule& module, const uint8_t* data, size_t size,
                              const uint8_t* privateKey, size_t privateKeySize,
                              CryptoBytesCallback callback) = 0;
    virtual void ecdsa521Verify(CryptoModule& module, const uint8_t* data, size_t size,
                                const uint8_t* publicKey, size_t publicKeySize,
                                const uint8_t* signature, size_t signatureSize,
                                CryptoResultCallback callback) = 0;
};

}  // namespace velmora
