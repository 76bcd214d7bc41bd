/*
 * Runs the SDK's cryptographic primitives (random numbers, AES, RSA, SHA, ECDSA) and hands every
 * result to a result task manager. Work sent to the work task manager goes through runCounted,
 * which counts it as outstanding until its task has run. AES requests go through runAes, which may
 * run small jobs inline on the result loop and otherwise queues them; both paths hold the shared
 * aes mutex. runsOnThisThread allows the inline path only while nothing is outstanding, so
 * callbacks keep the order of their requests. Results come back through notifyBytes, notifyKeyPair
 * and notifyResult, which box move-only values so the tasks stay copyable.
 */
#include "crypto/crypto_module.h"

#include <algorithm>
#include <cassert>

#include "loop/loop.h"
#include "velmora/log_site.h"

namespace velmora {

// resultLoop_ is set only when there is a work task manager and the result task manager is a Loop.
// Otherwise it stays null, and runsOnThisThread never picks the inline path.
CryptoModule::CryptoModule(std::unique_ptr<RandomNumberGenerator> random,
                           std::unique_ptr<AesCrypto> aes, std::unique_ptr<AesCryptoExtra> aesExtra,
                           std::unique_ptr<RsaCrypto> rsa, std::unique_ptr<ShaHash> sha,
                           std::unique_ptr<EcdsaCrypto> ecdsa, TaskManager* workTaskManager,
                           TaskManager* resultTaskManager)
    : Module(workTaskManager),
      resultTaskManager_(resultTaskManager),
      resultLoop_(workTaskManager ? dynamic_cast<Loop*>(resultTaskManager) : nullptr),
      random_(std::move(random)),
      aes_(std::move(aes)),
      aesExtra_(std::move(aesExtra)),
      rsa_(std::move(rsa)),
      sha_(std::move(sha)),
      ecdsa_(std::move(ecdsa)) {}

CryptoModule::~CryptoModule() {
    // Logs, then releases the primitives explicitly before the remaining members are destroyed.
    logAt("velmora::CryptoModule::~CryptoModule", spdlog::level::debug, "Deleting CryptoModule");
    random_.reset();
    aes_.reset();
    aesExtra_.reset();
    rsa_.reset();
    sha_.reset();
    ecdsa_.reset();
}

// Each AES entry point passes a byte count that runAes compares against kResultLoopLimit. Only the
// pointers are captured, so the caller's buffers must stay valid until the callback.
void CryptoModule::aesCtrEncrypt(const uint8_t* data, size_t size, const uint8_t* counter,
                                 const uint8_t* key, CryptoBytesCallback callback) {
    assert(callback);
    runAes(size, [this, data, size, counter, key, callback] {
        aes_->aes256CtrEncrypt(*this, data, size, counter, key, callback);
    });
}

void CryptoModule::aesCtrDecrypt(const uint8_t* data, size_t size, const uint8_t* counter,
                                 const uint8_t* key, CryptoBytesCallback callback) {
    assert(callback);
    runAes(size, [this, data, size, counter, key, callback] {
        aes_->aes256CtrDecrypt(*this, data, size, counter, key, callback);
    });
}

void CryptoModule::aesCtrInPlace(std::unique_ptr<CryptoBytes> data, const uint8_t* counter,
                                 const uint8_t* key, CryptoBytesCallback callback) {
    assert(callback);
    // Boxed: a posted task is copyable, the buffer is not.
    auto box = std::make_shared<std::unique_ptr<CryptoBytes>>(std::move(data));
    // A null buffer counts as size 0, so it can qualify for the inline path; the primitive then
    // receives the null buffer.
    runAes(box->get() ? (*box)->size() : 0, [this, box, counter, key, callback] {
        aes_->aes256CtrInPlace(*this, std::move(*box), counter, key, callback);
    });
}

void CryptoModule::aesGcmEncrypt(const uint8_t* data, size_t size, const uint8_t* iv,
                                 const uint8_t* key, CryptoBytesCallback callback) {
    assert(callback);
    runAes(size, [this, data, size, iv, key, callback] {
        aes_->aes256GcmEncrypt(*this, data, size, iv, key, callback);
    });
}

void CryptoModule::aesGcmDecrypt(const uint8_t* data, size_t size, const uint8_t* iv,
                                 const uint8_t* key, CryptoBytesCallback callback) {
    assert(callback);
    runAes(size, [this, data, size, iv, key, callback] {
        aes_->aes256GcmDecrypt(*this, data, size, iv, key, callback);
    });
}

void CryptoModule::wrapKey(const uint8_t* key, const uint8_t* kek, CryptoBytesCallback callback) {
    assert(callback);
    // Key wrap has fixed-size input, so kWrappedKeySize is the size used to choose between inline
    // and queued.
    runAes(kWrappedKeySize,
           [this, key, kek, callback] { aes_->aes256WrapKey(*this, key, kek, callback); });
}

void CryptoModule::unwrapKey(const uint8_t* wrapped, const uint8_t* kek,
                             CryptoBytesCallback callback) {
    assert(callback);
    runAes(kWrappedKeySize, [this, wrapped, kek, callback] {
        aes_->aes256UnwrapKey(*this, wrapped, kek, callback);
    });
}

void CryptoModule::rsaEncrypt(const uint8_t* data, size_t size, const uint8_t* publicKey,
                              size_t publicKeySize, CryptoBytesCallback callback) {
    assert(callback);
    // RSA, ECDSA, PBKDF2 and SHA-512 go only through runCounted and never take the inline AES
    // path; when a work task manager exists, they run on it.
    runCounted([this, data, size, publicKey, publicKeySize, callback] {
        rsa_->rsa3072Encrypt(*this, data, size, publicKey, publicKeySize, callback);
    });
}

void CryptoModule::rsaDecrypt(const uint8_t* data, size_t size, const uint8_t* privateKey,
                              size_t privateKeySize, CryptoBytesCallback callback) {
    assert(callback);
    runCounted([this, data, size, privateKey, privateKeySize, callback] {
        rsa_->rsa3072Decrypt(*this, data, size, privateKey, privateKeySize, callback);
    });
}

void CryptoModule::generateRsaKey(CryptoKeyPairCallback callback) {
    assert(callback);
    runCounted([this, callback] { rsa_->rsa3072GenerateKeys(*this, callback); });
}

void CryptoModule::ecdsaSign(const uint8_t* data, size_t size, const uint8_t* privateKey,
                             size_t privateKeySize, CryptoBytesCallback callback) {
    assert(callback);
    runCounted([this, data, size, privateKey, privateKeySize, callback] {
        ecdsa_->ecdsa384Sign(*this, data, size, privateKey, privateKeySize, callback);
    });
}

void CryptoModule::ecdsaVerify(const uint8_t* data, size_t size, const uint8_t* publicKey,
                               size_t publicKeySize, const uint8_t* signature, size_t signatureSize,
                               CryptoResultCallback callback) {
    assert(callback);
    runCounted([this, data, size, publicKey, publicKeySize, signature, signatureSize, callback] {
        ecdsa_->ecdsa384Verify(*this, data, size, publicKey, publicKeySize, signature,
                               signatureSize, callback);
    });
}

void CryptoModule::pbkdf2(const uint8_t* password, size_t passwordSize, const uint8_t* salt,
                          size_t saltSize, uint32_t iterations, CryptoBytesCallback callback) {
    assert(callback);
    runCounted([this, password, passwordSize, salt, saltSize, iterations, callback] {
        sha_->pbkdf2Sha512(*this, password, passwordSize, salt, saltSize, iterations, callback);
    });
}

void CryptoModule::sha512(const uint8_t* data, size_t size, CryptoBytesCallback callback) {
    assert(callback);
    runCounted([this, data, size, callback] { sha_->sha512(*this, data, size, callback); });
}

// Synchronous: fills the buffer on the calling thread, without the outstanding counter or the aes
// lock.
void CryptoModule::generateRandomBytes(uint8_t* buffer, size_t size) {
    random_->generateRandom(buffer, size);
}

std::unique_ptr<CryptoBytes> CryptoModule::xorBytes(const CryptoBytes& a, const CryptoBytes& b) {
    // The result has the shorter length. XOR of a 32-byte and a 16-byte input yields 16 bytes, and
    // the tail of the longer input is ignored.
    auto result = std::make_unique<CryptoBytes>(std::min(a.size(), b.size()));
    for (size_t i = 0; i < result->size(); ++i) {
        (*result)[i] = a[i] ^ b[i];
    }
    return result;
}

// std::function needs copyable tasks, so a move-only result travels in a shared box; a task
// that never runs (its loop stopped) still frees it.
void CryptoModule::notifyBytes(std::unique_ptr<CryptoBytes> bytes,
                               CryptoBytesCallback callback) const {
    auto box = std::make_shared<std::unique_ptr<CryptoBytes>>(std::move(bytes));
    runOrPostTo(resultTaskManager_,
                [box, callback = std::move(callback)] { callback(std::move(*box)); });
}

void CryptoModule::notifyKeyPair(std::unique_ptr<CryptoBytes> first,
                                 std::unique_ptr<CryptoBytes> second,
                                 CryptoKeyPairCallback callback) const {
    // Both halves travel in one box, so the callback receives them together as first, then second.
    auto box =
        std::make_shared<std::pair<std::unique_ptr<CryptoBytes>, std::unique_ptr<CryptoBytes>>>(
            std::move(first), std::move(second));
    runOrPostTo(resultTaskManager_, [box, callback = std::move(callback)] {
        callback(std::move(box->first), std::move(box->second));
    });
}

void CryptoModule::runWork(std::function<void()> work, std::function<void()> done) {
    assert(work && done);
    runCounted([this, work = std::move(work), done = std::move(done)] {
        work();
        // done is handed to the result task manager inside the counted task, before the count
        // drops. Until then runsOnThisThread still sees this job as outstanding and refuses the
        // inline path.
        runOrPostTo(resultTaskManager_, done);
    });
}

// Example: a small AES call on the result loop with zero outstanding runs inline. The same call is
// queued if one RSA job is still outstanding, or if its size is above kResultLoopLimit. This
// acquire load pairs with the release decrement in runCounted.
bool CryptoModule::runsOnThisThread(size_t size) const {
    // Nothing of this module may be outstanding on the crypto loop: its callback would then
    // follow this one's, out of order.
    return size <= kResultLoopLimit && resultLoop_ && resultLoop_->isCurrentThread() &&
           workState_->outstanding.load(std::memory_order_acquire) == 0;
}

void CryptoModule::runAes(size_t size, TaskManager::Task task) {
    if (runsOnThisThread(size)) {
        // Both paths take the aes lock, so an inline call and a queued one never use aes_ at the
        // same time.
        std::lock_guard lock(workState_->aes);
        task();
        return;
    }
    runCounted([state = workState_, task = std::move(task)] {
        std::lock_guard lock(state->aes);
        task();
    });
}

void CryptoModule::runCounted(TaskManager::Task task) {
    // Without a work task manager, every task runs synchronously on the caller and is never
    // counted.
    if (!getTaskManager()) {
        task();
        return;
    }
    // Incremented before posting, so runsOnThisThread treats the job as outstanding from the
    // moment it is requested.
    workState_->outstanding.fetch_add(1, std::memory_order_relaxed);
    // Counted down once the primitive has handed its result to the result task manager.
    runOrPost([state = workState_, task = std::move(task)] {
        task();
        // The release makes the task's effects visible to the acquire load in runsOnThisThread
        // before it can observe the lower count.
        state->outstanding.fetch_sub(1, std::memory_order_release);
    });
}

void CryptoModule::notifyResult(bool result, CryptoResultCallback callback) const {
    // A bool needs no box; it is copied into the task along with the moved callback.
    runOrPostTo(resultTaskManager_, [result, callback = std::move(callback)] { callback(result); });
}

}  // namespace velmora
