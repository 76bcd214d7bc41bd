#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/crypto_callbacks.h"

namespace velmora {

class CryptoModule;

// RSAES-OAEP (SHA-1, MGF1-SHA-1, empty label) with keys in DER: public keys as X.509
// SubjectPublicKeyInfo, private keys as PKCS#8 PrivateKeyInfo. Key generation uses the public
// exponent 17; the size in an operation's name binds only key generation, encryption and
// decryption take the modulus from the key.
//
// Every operation computes synchronously and delivers exactly once through `module`
// (notifyBytes or notifyKeyPair). Failure values, with no log line:
// - encrypt: null when the key does not decode or the plaintext is longer than the key allows;
// - decrypt: an empty buffer when the ciphertext is not exactly the modulus length or its OAEP
//   decoding fails; null when the private key does not decode;
// - key generation: both keys null (the library failed unexpectedly; logged as a warning).
// No exception leaves an operation.
//
// Thread safety: none; the random pool is shared by all calls of one instance.
class RsaCrypto {
public:
    RsaCrypto() = default;
    virtual ~RsaCrypto() = default;
    RsaCrypto(const RsaCrypto&) = delete;
    RsaCrypto& operator=(const RsaCrypto&) = delete;

    virtual void rsa2048GenerateKeys(CryptoModule& module, CryptoKeyPairCallback callback) = 0;
    virtual void rsa2048Encrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                const uint8_t* publicKey, size_t publicKeySize,
                                CryptoBytesCallback callback) = 0;
    virtual void rsa2048Decrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                const uint8_t* privateKey, size_t privateKeySize,
                                CryptoBytesCallback callback) = 0;
    virtual void rsa3072GenerateKeys(CryptoModule& module, CryptoKeyPairCallback callback) = 0;
    virtual void rsa3072Encrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                const uint8_t* publicKey, size_t publicKeySize,
                                CryptoBytesCallback callback) = 0;
    virtual void rsa3072Decrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                const uint8_t* privateKey, size_t privateKeySize,
                                CryptoBytesCallback callback) = 0;
    virtual void rsa4096GenerateKeys(CryptoModule& module, CryptoKeyPairCallback callback) = 0;
    virtual void rsa4096Encrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                const uint8_t* publicKey, size_t publicKeySize,
                                CryptoBytesCallback callback) = 0;
    virtual void rsa4096Decrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                const uint8_t* privateKey, size_t privateKeySize,
                                CryptoBytesCallback callback) = 0;
};

}  // namespace velmora
