#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "crypto/aes_crypto.h"
#include "crypto/aes_crypto_extra.h"
#include "crypto/crypto_callbacks.h"
#include "crypto/ecdsa_crypto.h"
#include "crypto/random_number_generator.h"
#include "crypto/rsa_crypto.h"
#include "crypto/sha_hash.h"
#include "loop/module.h"

namespace velmora {

class Loop;

// The SDK's cryptography service: one object of each primitive, reached through a fixed set of
// asynchronous operations.
//
// Threads: an asynchronous operation may be called from any thread. Its primitive runs as a task
// on the work task manager (the crypto loop), or at once on the calling thread when there is
// none; its callback then runs as a task on the result task manager (the SDK loop), or at once
// on the thread that computed the result when there is none. With both task managers set the
// callback never runs inside the call. Primitives run one at a time in posting order, and
// callbacks follow in the same order.
//
// An AES operation of at most kResultLoopLimit bytes (a key wrap, a node's attributes, a small
// file's chunk) asked on the result loop's own thread while nothing of the module waits on the
// crypto loop runs on that thread: it costs less than the two hand-offs between the loops. Its
// callback is still a task, and the order above holds.
//
// Callbacks run exactly once and must not be empty. Inputs are not copied: every buffer passed
// in must stay alive and unchanged until its callback has run. Keys, IVs and counter blocks
// carry no length and must address exactly the bytes the operation names.
//
// Results: a byte result is a new vector owned by the callback; null means failure (see the
// primitive interfaces for each operation's failure values). No exception leaves the module.
class CryptoModule : public Module {
public:
    static constexpr size_t kResultLoopLimit = 64 * 1024;

    // Takes ownership of every primitive. Neither task manager is owned; both may be null and
    // must outlive the module. The work loop must be stopped and joined before the module is
    // destroyed, so that no task of it runs afterwards.
    CryptoModule(std::unique_ptr<RandomNumberGenerator> random, std::unique_ptr<AesCrypto> aes,
                 std::unique_ptr<AesCryptoExtra> aesExtra, std::unique_ptr<RsaCrypto> rsa,
                 std::unique_ptr<ShaHash> sha, std::unique_ptr<EcdsaCrypto> ecdsa,
                 TaskManager* workTaskManager, TaskManager* resultTaskManager);
    // Logs "Deleting CryptoModule" at debug level.
    ~CryptoModule() override;

    // AES-256-CTR from a 16-byte counter block under a 32-byte key; output as long as the data.
    void aesCtrEncrypt(const uint8_t* data, size_t size, const uint8_t* counter, const uint8_t* key,
                       CryptoBytesCallback callback);
    void aesCtrDecrypt(const uint8_t* data, size_t size, const uint8_t* counter, const uint8_t* key,
                       CryptoBytesCallback callback);
    // The same in the storage of `data`, which the callback receives back.
    void aesCtrInPlace(std::unique_ptr<CryptoBytes> data, const uint8_t* counter,
                       const uint8_t* key, CryptoBytesCallback callback);
    // AES-256-GCM with a 12-byte IV: ciphertext then 16-byte tag; decryption reads the tag from
    // the end and delivers null when it does not verify.
    void aesGcmEncrypt(const uint8_t* data, size_t size, const uint8_t* iv, const uint8_t* key,
                       CryptoBytesCallback callback);
    void aesGcmDecrypt(const uint8_t* data, size_t size, const uint8_t* iv, const uint8_t* key,
                       CryptoBytesCallback callback);
    // RFC 3394 key wrap of a 32-byte key under a 32-byte key into 40 bytes, and back (null when
    // the integrity check fails).
    void wrapKey(const uint8_t* key, const uint8_t* kek, CryptoBytesCallback callback);
    void unwrapKey(const uint8_t* wrapped, const uint8_t* kek, CryptoBytesCallback callback);
    // RSA-OAEP with DER keys: a ciphertext of the modulus length (384 bytes for RSA-3072), or
    // null; decryption delivers an empty buffer for a ciphertext of the wrong length or bad
    // padding and null for a key that does not decode.
    void rsaEncrypt(const uint8_t* data, size_t size, const uint8_t* publicKey,
                    size_t publicKeySize, CryptoBytesCallback callback);
    void rsaDecrypt(const uint8_t* data, size_t size, const uint8_t* privateKey,
                    size_t privateKeySize, CryptoBytesCallback callback);
    // A new RSA-3072 key pair (exponent 17): X.509 public key, then PKCS#8 private key.
    void generateRsaKey(CryptoKeyPairCallback callback);
    // ECDSA P-384 with SHA-512: a 96-byte P1363 signature, or null when the key does not decode;
    // verification delivers false for anything but a valid signature.
    void ecdsaSign(const uint8_t* data, size_t size, const uint8_t* privateKey,
                   size_t privateKeySize, CryptoBytesCallback callback);
    void ecdsaVerify(const uint8_t* data, size_t size, const uint8_t* publicKey,
                     size_t publicKeySize, const uint8_t* signature, size_t signatureSize,
                     CryptoResultCallback callback);
    // PBKDF2-HMAC-SHA-512: 64 bytes.
    void pbkdf2(const uint8_t* password, size_t passwordSize, const uint8_t* salt, size_t saltSize,
                uint32_t iterations, CryptoBytesCallback callback);
    // SHA-512: 64 bytes.
    void sha512(const uint8_t* data, size_t size, CryptoBytesCallback callback);

    // Runs `work` like a primitive (on the work task manager, in posting order with the
    // primitives), then `done` like a callback. For CPU-heavy steps that would hold up the
    // result loop and must stay in order with the operations posted around them. Neither may be
    // empty; `work` must not throw.
    void runWork(std::function<void()> work, std::function<void()> done);

    // Fills `size` bytes of `buffer` with random bytes, on the calling thread (any thread).
    void generateRandomBytes(uint8_t* buffer, size_t size);
    // A new vector as long as the shorter input; byte i is a[i] XOR b[i].
    static std::unique_ptr<CryptoBytes> xorBytes(const CryptoBytes& a, const CryptoBytes& b);

    // Delivery, called by the primitives on the thread that computed the result: hand the
    // result to the callback on the result task manager.
    void notifyBytes(std::unique_ptr<CryptoBytes> bytes, CryptoBytesCallback callback) const;
    void notifyKeyPair(std::unique_ptr<CryptoBytes> first, std::unique_ptr<CryptoBytes> second,
                       CryptoKeyPairCallback callback) const;
    void notifyResult(bool result, CryptoResultCallback callback) const;

private:
    static constexpr size_t kWrappedKeySize = 40;

    // True when an AES operation on `size` bytes may run on the calling thread (see above).
    bool runsOnThisThread(size_t size) const;
    // Runs an AES primitive on the calling thread when it may, otherwise as counted work on
    // the crypto loop; either way under the AES lock, since the AES provider keeps cipher state.
    void runAes(size_t size, TaskManager::Task task);
    // Posts a primitive to the work task manager and counts it until its result is handed on
    // (or runs it at once without one).
    void runCounted(TaskManager::Task task);

    TaskManager* const resultTaskManager_;
    // The result task manager when it is a loop and the module has a work loop of its own;
    // otherwise null, and nothing runs on the result loop.
    Loop* const resultLoop_;
    // What posted work still touches once its result is handed on, apart from the module, so
    // that the module may go as soon as the last callback has run: the count of primitives
    // posted to the work task manager whose results are not yet handed on, and the lock of the
    // AES provider.
    struct WorkState {
        std::atomic<int> outstanding{0};
        std::mutex aes;
    };
    const std::shared_ptr<WorkState> workState_ = std::make_shared<WorkState>();
    std::unique_ptr<RandomNumberGenerator> random_;
    std::unique_ptr<AesCrypto> aes_;
    // Unpadded CBC and ECB; no operation of the module reaches it.
    std::unique_ptr<AesCryptoExtra> aesExtra_;
    std::unique_ptr<RsaCrypto> rsa_;
    std::unique_ptr<ShaHash> sha_;
    std::unique_ptr<EcdsaCrypto> ecdsa_;
};

}  // namespace velmora
