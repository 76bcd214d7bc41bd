/*
 * Declares an RsaCrypto implementation with the same three operations at three modulus sizes,
 * 2048, 3072 and 4096 bits: key generation, encryption under a public key and decryption under a
 * private key. The public entry points deliver their results through callbacks. Beside them sit
 * three private helpers. generateKeys takes the modulus as a bit count. encrypt and decrypt take
 * neither a module nor a size and return their bytes directly.
 */
#pragma once

#include <cryptopp/osrng.h>

#include "crypto/rsa_crypto.h"

namespace velmora {

// RsaCrypto on Crypto++ (RSAES<OAEP<SHA1>>). Owns one random pool, seeded from the operating
// system when constructed, for key generation, OAEP and private-key blinding.
class CryptoppRsaCrypto final : public RsaCrypto {
public:
    CryptoppRsaCrypto() = default;
    ~CryptoppRsaCrypto() override = default;

    // Each key size repeats this trio; results reach the caller only through the callback, never
    // as a return value.
    void rsa2048GenerateKeys(CryptoModule& module, CryptoKeyPairCallback callback) override;
    void rsa2048Encrypt(CryptoModule& module, const uint8_t* data, size_t size,
                        const uint8_t* publicKey, size_t publicKeySize,
                        CryptoBytesCallback callback) override;
    void rsa2048Decrypt(CryptoModule& module, const uint8_t* data, size_t size,
                        const uint8_t* privateKey, size_t privateKeySize,
                        CryptoBytesCallback callback) override;
    void rsa3072GenerateKeys(CryptoModule& module, CryptoKeyPairCallback callback) override;
    void rsa3072Encrypt(CryptoModule& module, const uint8_t* data, size_t size,
                        const uint8_t* publicKey, size_t publicKeySize,
                        CryptoBytesCallback callback) override;
    void rsa3072Decrypt(CryptoModule& module, const uint8_t* data, size_t size,
                        const uint8_t* privateKey, size_t privateKeySize,
                        CryptoBytesCallback callback) override;
    void rsa4096GenerateKeys(CryptoModule& module, CryptoKeyPairCallback callback) override;
    void rsa4096Encrypt(CryptoModule& module, const uint8_t* data, size_t size,
                        const uint8_t* publicKey, size_t publicKeySize,
                        CryptoBytesCallback callback) override;
    void rsa4096Decrypt(CryptoModule& module, const uint8_t* data, size_t size,
                        const uint8_t* privateKey, size_t privateKeySize,
                        CryptoBytesCallback callback) override;

private:
    // One body parameterised by `modulusBits` rather than one per size; it still needs the module
    // and callback for delivery.
    void generateKeys(CryptoModule& module, unsigned int modulusBits,
                      CryptoKeyPairCallback callback);
    // Returns the ciphertext directly and takes no modulus size, so nothing here ties the key's
    // size to the entry point that called it.
    std::unique_ptr<CryptoBytes> encrypt(const uint8_t* data, size_t size, const uint8_t* publicKey,
                                         size_t publicKeySize);
    std::unique_ptr<CryptoBytes> decrypt(const uint8_t* data, size_t size,
                                         const uint8_t* privateKey, size_t privateKeySize);

    // The instance's only state; every call on one instance draws from this same generator.
    CryptoPP::AutoSeededRandomPool pool_;
};

}  // namespace velmora
