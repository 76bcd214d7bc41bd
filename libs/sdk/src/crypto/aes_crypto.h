#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/crypto_callbacks.h"

namespace velmora {

class CryptoModule;

// AES in CBC (PKCS#7 padding), CTR and GCM modes, and RFC 3394 key wrap.
//
// Every operation computes synchronously on the calling thread and delivers its result exactly
// once through `module` (CryptoModule::notifyBytes), which posts `callback` to the module's
// result loop. Inputs are read during the call only. Keys, IVs and counter blocks carry no
// length: the aes128 operations read 16 key bytes, the aes256 ones 32; CBC and CTR read a
// 16-byte IV or counter block, GCM a 12-byte IV.
//
// Failure values: null from CBC decryption (bad padding, not whole blocks), GCM decryption
// (tag does not verify, fewer than 16 bytes), key wrap and key unwrap (integrity check);
// nothing is logged for these. No exception leaves an operation.
//
// Thread safety: none. Implementations rekey shared cipher objects, so one instance is used
// by one thread at a time (the crypto loop).
class AesCrypto {
public:
    AesCrypto() = default;
    virtual ~AesCrypto() = default;
    AesCrypto(const AesCrypto&) = delete;
    AesCrypto& operator=(const AesCrypto&) = delete;

    // CBC with PKCS#7 padding: the ciphertext is 1 to 16 bytes longer than the data.
    virtual void aes128CbcEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                  const uint8_t* iv, const uint8_t* key, CryptoBytesCallback callback) = 0;
    // Verifies and removes the padding; null when it is wrong or the size is not whole blocks.
    virtual void aes128CbcDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                  const uint8_t* iv, const uint8_t* key, CryptoBytesCallback callback) = 0;
    // CTR from a 16-byte counter block, incremented as one 128-bit big-endian number per block;
    // the output is as long as the data (empty, never null, for size 0).
    virtual void aes128CtrEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                  const uint8_t* counter, const uint8_t* key, CryptoBytesCallback callback) = 0;
    virtual void aes128CtrDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                  const uint8_t* counter, const uint8_t* key, CryptoBytesCallback callback) = 0;
    // GCM without additional data: ciphertext followed by the 16-byte tag.
    virtual void aes128GcmEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                  const uint8_t* iv, const uint8_t* key, CryptoBytesCallback callback) = 0;
    // Input is ciphertext then tag; null when the tag does not verify.
    virtual void aes128GcmDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                  const uint8_t* iv, const uint8_t* key, CryptoBytesCallback callback) = 0;
    // Wraps a 16-byte key under a 16-byte key-encryption key into 24 bytes.
    virtual void aes128WrapKey(CryptoModule& module, const uint8_t* key, const uint8_t* kek,
                               CryptoBytesCallback callback) = 0;
    // Unwraps 24 bytes into the 16-byte key; null when the integrity check fails.
    virtual void aes128UnwrapKey(CryptoModule& module, const uint8_t* wrapped, const uint8_t* kek,
                                 CryptoBytesCallback callback) = 0;

    // The same eight with 32-byte keys; the key wrap turns 32 bytes into 40.
    virtual void aes256CbcEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                  const uint8_t* iv, const uint8_t* key, CryptoBytesCallback callback) = 0;
    virtual void aes256CbcDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                  const uint8_t* iv, const uint8_t* key, CryptoBytesCallback callback) = 0;
    virtual void aes256CtrEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                  const uint8_t* counter, const uint8_t* key, CryptoBytesCallback callback) = 0;
    virtual void aes256CtrDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                  const uint8_t* counter, const uint8_t* key, CryptoBytesCallback callback) = 0;
    virtual void aes256GcmEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                  const uint8_t* iv, const uint8_t* key, CryptoBytesCallback callback) = 0;
    virtual void aes256GcmDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                  const uint8_t* iv, const uint8_t* key, CryptoBytesCallback callback) = 0;
    virtual void aes256WrapKey(CryptoModule& module, const uint8_t* key, const uint8_t* kek,
                               CryptoBytesCallback callback) = 0;
    virtual void aes256UnwrapKey(CryptoModule& module, const uint8_t* wrapped, const uint8_t* kek,
                                 CryptoBytesCallback callback) = 0;

    // AES-256-CTR over `data` in its own storage (both directions are the same transformation):
    // the callback receives that same vector, so a large chunk needs no second buffer. Null
    // `data` delivers null.
    virtual void aes256CtrInPlace(CryptoModule& module, std::unique_ptr<CryptoBytes> data,
                                  const uint8_t* counter, const uint8_t* key,
                                  CryptoBytesCallback callback) = 0;
};

}  // namespace velmora
