/*
 * Crypto++ RSA with OAEP-SHA1 padding for 2048-, 3072- and 4096-bit keys. Key generation makes an
 * invertible RSA function from the member pool, copies its modulus and exponent into a public
 * function, and returns both as DER through notifyKeyPair. Encryption and decryption decode a DER
 * key on each call and take the modulus size from it, so the nine size-named overrides reduce to
 * three helpers. Size problems come back as values: encrypt gives null for an oversized message,
 * and decrypt gives an empty buffer for a wrong-length ciphertext or bad padding.
 */
#include "crypto/cryptopp_rsa_crypto.h"

#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "crypto/crypto_failure.h"
#include "crypto/crypto_module.h"
#include "crypto/cryptopp_der_keys.h"

namespace velmora {

namespace {

using Encryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Encryptor;
using Decryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Decryptor;

// Public exponent given to key generation; the resulting public key carries it in its DER.
constexpr unsigned int kPublicExponent = 17;

// Failures are values for the caller to report: nothing is logged.
constexpr const char* kNoLog = nullptr;

}  // namespace

void CryptoppRsaCrypto::rsa2048GenerateKeys(CryptoModule& module, CryptoKeyPairCallback callback) {
    // Modulus size in bits; a 2048-bit modulus gives a 256-byte ciphertext.
    generateKeys(module, 2048, std::move(callback));
}

void CryptoppRsaCrypto::rsa3072GenerateKeys(CryptoModule& module, CryptoKeyPairCallback callback) {
    generateKeys(module, 3072, std::move(callback));
}

void CryptoppRsaCrypto::rsa4096GenerateKeys(CryptoModule& module, CryptoKeyPairCallback callback) {
    generateKeys(module, 4096, std::move(callback));
}

// The three sizes share one encryption and one decryption: the modulus comes from the key.

void CryptoppRsaCrypto::rsa2048Encrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                       const uint8_t* publicKey, size_t publicKeySize,
                                       CryptoBytesCallback callback) {
    module.notifyBytes(encrypt(data, size, publicKey, publicKeySize), std::move(callback));
}

void CryptoppRsaCrypto::rsa3072Encrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                       const uint8_t* publicKey, size_t publicKeySize,
                                       CryptoBytesCallback callback) {
    module.notifyBytes(encrypt(data, size, publicKey, publicKeySize), std::move(callback));
}

void CryptoppRsaCrypto::rsa4096Encrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                       const uint8_t* publicKey, size_t publicKeySize,
                                       CryptoBytesCallback callback) {
    module.notifyBytes(encrypt(data, size, publicKey, publicKeySize), std::move(callback));
}

void CryptoppRsaCrypto::rsa2048Decrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                       const uint8_t* privateKey, size_t privateKeySize,
                                       CryptoBytesCallback callback) {
    module.notifyBytes(decrypt(data, size, privateKey, privateKeySize), std::move(callback));
}

void CryptoppRsaCrypto::rsa3072Decrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                       const uint8_t* privateKey, size_t privateKeySize,
                                       CryptoBytesCallback callback) {
    module.notifyBytes(decrypt(data, size, privateKey, privateKeySize), std::move(callback));
}

void CryptoppRsaCrypto::rsa4096Decrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                       const uint8_t* privateKey, size_t privateKeySize,
                                       CryptoBytesCallback callback) {
    module.notifyBytes(decrypt(data, size, privateKey, privateKeySize), std::move(callback));
}

void CryptoppRsaCrypto::generateKeys(CryptoModule& module, unsigned int modulusBits,
                                     CryptoKeyPairCallback callback) {
    DerKeyPair keys = catchCryptoFailure("RSA key generation failed", [&] {
        CryptoPP::InvertibleRSAFunction privateKey;
        // Uses pool_ to find the primes, so each generation advances the shared pool.
        privateKey.Initialize(pool_, modulusBits, kPublicExponent);
        CryptoPP::RSAFunction publicKey;
        // The public half is exactly the private key's modulus and exponent; the
        // InvertibleRSAFunction itself serves as the PKCS#8 side of the pair.
        publicKey.Initialize(privateKey.GetModulus(), privateKey.GetPublicExponent());
        return encodeDerKeyPair(publicKey, privateKey);
    });
    module.notifyKeyPair(std::move(keys.first), std::move(keys.second), std::move(callback));
}

std::unique_ptr<CryptoBytes> CryptoppRsaCrypto::encrypt(const uint8_t* data, size_t size,
                                                        const uint8_t* publicKey,
                                                        size_t publicKeySize) {
    return catchCryptoFailure(kNoLog, [&]() -> std::unique_ptr<CryptoBytes> {
        CryptoPP::RSAFunction key;
        decodePublicKey(key, publicKey, publicKeySize);
        const Encryptor encryptor(key);
        // OAEP with SHA-1 leaves the modulus length in bytes minus 42 for the message: 214 bytes
        // for a 2048-bit key, 470 for 4096. Anything longer returns null, and notifyBytes receives
        // null.
        if (size > encryptor.FixedMaxPlaintextLength()) {
            return nullptr;
        }
        // The ciphertext always takes the full modulus length, 256 bytes for 2048 bits, whatever
        // the message length.
        auto result = std::make_unique<CryptoBytes>(encryptor.FixedCiphertextLength());
        // pool_ supplies the OAEP random seed, so two encryptions of the same message differ.
        encryptor.Encrypt(pool_, data, size, result->data());
        return result;
    });
}

std::unique_ptr<CryptoBytes> CryptoppRsaCrypto::decrypt(const uint8_t* data, size_t size,
                                                        const uint8_t* privateKey,
                                                        size_t privateKeySize) {
    return catchCryptoFailure(kNoLog, [&]() -> std::unique_ptr<CryptoBytes> {
        CryptoPP::InvertibleRSAFunction key;
        decodePrivateKey(key, privateKey, privateKeySize);
        const Decryptor decryptor(key);
        // A ciphertext of another length decodes to nothing; the library would throw instead.
        if (size != decryptor.FixedCiphertextLength()) {
            // Here an empty buffer, not null, signals the failure, the same as bad padding below.
            return std::make_unique<CryptoBytes>();
        }
        // Sized for the largest possible message, then trimmed to the decoded length.
        auto result = std::make_unique<CryptoBytes>(decryptor.FixedMaxPlaintextLength());
        const CryptoPP::DecodingResult decoded = decryptor.Decrypt(pool_, data, size, result->data());
        // Example: a 2048-bit ciphertext holding 10 message bytes trims the 214-byte buffer to 10;
        // input that fails the OAEP check trims it to 0.
        result->resize(decoded.isValidCoding ? decoded.messageLength : 0);
        return result;
    });
}

}  // namespace velmora
