/*
 * Declares the Crypto++ implementation of AesCrypto: AES-128 and AES-256 variants of CBC, CTR, GCM
 * and key wrap, plus an in-place AES-256 CTR. Each public method computes on the calling thread
 * and hands its result to CryptoModule::notifyBytes. Private helpers hold one body per mode and
 * take the key length as a parameter. The instance keeps one reusable cipher object per mode and
 * direction, rekeyed by each call, so calls on one instance must be serialized.
 */
#pragma once

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <cryptopp/modes.h>

#include "crypto/aes_crypto.h"

namespace velmora {

// AesCrypto on Crypto++. The cipher objects are built once and rekeyed by every call, which
// is why an instance belongs to one thread (the crypto loop).
class CryptoppAesCrypto final : public AesCrypto {
public:
    // Logs "Initializing Crypto++ AES crypto" at info level.
    CryptoppAesCrypto();
    ~CryptoppAesCrypto() override = default;

    // AES-128 takes 16-byte keys and KEKs. CBC and CTR take a 16-byte IV or counter block, and GCM
    // takes a 12-byte IV.
    void aes128CbcEncrypt(CryptoModule& module, const uint8_t* data, size_t size, const uint8_t* iv,
                          const uint8_t* key, CryptoBytesCallback callback) override;
    void aes128CbcDecrypt(CryptoModule& module, const uint8_t* data, size_t size, const uint8_t* iv,
                          const uint8_t* key, CryptoBytesCallback callback) override;
    void aes128CtrEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                          const uint8_t* counter, const uint8_t* key,
                          CryptoBytesCallback callback) override;
    void aes128CtrDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                          const uint8_t* counter, const uint8_t* key,
                          CryptoBytesCallback callback) override;
    void aes128GcmEncrypt(CryptoModule& module, const uint8_t* data, size_t size, const uint8_t* iv,
                          const uint8_t* key, CryptoBytesCallback callback) override;
    void aes128GcmDecrypt(CryptoModule& module, const uint8_t* data, size_t size, const uint8_t* iv,
                          const uint8_t* key, CryptoBytesCallback callback) override;
    void aes128WrapKey(CryptoModule& module, const uint8_t* key, const uint8_t* kek,
                       CryptoBytesCallback callback) override;
    void aes128UnwrapKey(CryptoModule& module, const uint8_t* wrapped, const uint8_t* kek,
                         CryptoBytesCallback callback) override;

    // AES-256 offers the same operations with 32-byte keys and KEKs; a wrapped 32-byte key is 40
    // bytes.
    void aes256CbcEncrypt(CryptoModule& module, const uint8_t* data, size_t size, const uint8_t* iv,
                          const uint8_t* key, CryptoBytesCallback callback) override;
    void aes256CbcDecrypt(CryptoModule& module, const uint8_t* data, size_t size, const uint8_t* iv,
                          const uint8_t* key, CryptoBytesCallback callback) override;
    void aes256CtrEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                          const uint8_t* counter, const uint8_t* key,
                          CryptoBytesCallback callback) override;
    void aes256CtrDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                          const uint8_t* counter, const uint8_t* key,
                          CryptoBytesCallback callback) override;
    void aes256GcmEncrypt(CryptoModule& module, const uint8_t* data, size_t size, const uint8_t* iv,
                          const uint8_t* key, CryptoBytesCallback callback) override;
    void aes256GcmDecrypt(CryptoModule& module, const uint8_t* data, size_t size, const uint8_t* iv,
                          const uint8_t* key, CryptoBytesCallback callback) override;
    void aes256WrapKey(CryptoModule& module, const uint8_t* key, const uint8_t* kek,
                       CryptoBytesCallback callback) override;
    void aes256UnwrapKey(CryptoModule& module, const uint8_t* wrapped, const uint8_t* kek,
                         CryptoBytesCallback callback) override;
    // Runs CTR over the caller's buffer without copying and passes the same vector to the
    // callback. It serves both directions.
    void aes256CtrInPlace(CryptoModule& module, std::unique_ptr<CryptoBytes> data,
                          const uint8_t* counter, const uint8_t* key,
                          CryptoBytesCallback callback) override;

private:
    using Gcm = CryptoPP::GCM<CryptoPP::AES, CryptoPP::GCM_2K_Tables>;

    // These helpers are members because they rekey member ciphers. Each one returns null on
    // failure instead of throwing.
    std::unique_ptr<CryptoBytes> cbcEncrypt(const uint8_t* data, size_t size, const uint8_t* iv,
                                            const uint8_t* key, size_t keyLength);
    std::unique_ptr<CryptoBytes> cbcDecrypt(const uint8_t* data, size_t size, const uint8_t* iv,
                                            const uint8_t* key, size_t keyLength);
    // Static and given the cipher to use, so both CTR objects share one body. The caller picks
    // ctrEncryptor_ or ctrDecryptor_.
    static std::unique_ptr<CryptoBytes> ctr(CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption& cipher,
                                            const uint8_t* data, size_t size,
                                            const uint8_t* counter, const uint8_t* key,
                                            size_t keyLength);
    std::unique_ptr<CryptoBytes> gcmEncrypt(const uint8_t* data, size_t size, const uint8_t* iv,
                                            const uint8_t* key, size_t keyLength);
    std::unique_ptr<CryptoBytes> gcmDecrypt(const uint8_t* data, size_t size, const uint8_t* iv,
                                            const uint8_t* key, size_t keyLength);
    // Static because wrap and unwrap go through aesKeyWrap and aesKeyUnwrap and use no member
    // cipher.
    static std::unique_ptr<CryptoBytes> wrap(const uint8_t* key, const uint8_t* kek,
                                             size_t keyLength);
    static std::unique_ptr<CryptoBytes> unwrap(const uint8_t* wrapped, const uint8_t* kek,
                                               size_t keyLength);

    // These cipher objects are built with the instance, and every use calls SetKeyWithIV first.
    // Whatever key they hold between calls is never relied on.
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cbcEncryptor_;
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cbcDecryptor_;
    CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption ctrEncryptor_;
    // CTR decryption is the same transformation; a second object keeps the two directions'
    // key schedules apart.
    CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption ctrDecryptor_;
    // GCM uses Crypto++'s 2K-table GHASH variant. Encryption and decryption are separate types, so
    // each needs its own object.
    Gcm::Encryption gcmEncryptor_;
    Gcm::Decryption gcmDecryptor_;
};

}  // namespace velmora
