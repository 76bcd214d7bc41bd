/*
 * Implements the AES provider on Crypto++. Each public method computes its result through one
 * private helper per mode, then passes it, null on failure, to module.notifyBytes on the thread
 * that computed it, and notifyBytes carries it on to the callback. The helpers rekey a member
 * cipher object on every call, so no keystream, chaining or GCM state carries over from one call
 * to the next. Because those objects are shared, two calls must not run at once on one instance.
 * Each helper wraps its work in catchCryptoFailure, whose first argument is the failure text;
 * decryption, wrap and unwrap pass none and log nothing.
 */
#include "crypto/cryptopp_aes_crypto.h"

#include <cryptopp/filters.h>
#include <spdlog/spdlog.h>

#include "crypto/aes_key_wrap.h"
#include "crypto/crypto_failure.h"
#include "crypto/crypto_module.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {

// Key lengths in bytes: 16 selects AES-128 and 32 selects AES-256. Each public method passes one
// of them to its helper, which uses it for the key and, in wrap and unwrap, for the KEK as well.
constexpr size_t kAes128 = 16;
constexpr size_t kAes256 = 32;
// The CBC IV and the CTR counter block are each one AES block of 16 bytes. GCM takes a 12-byte IV
// and appends a 16-byte tag, so 100 bytes of plaintext encrypt to 116.
constexpr size_t kBlockIvSize = CryptoPP::AES::BLOCKSIZE;
constexpr size_t kGcmIvSize = 12;
constexpr int kGcmTagSize = 16;

}  // namespace

CryptoppAesCrypto::CryptoppAesCrypto() {
    logAt("velmora::CryptoppAesCrypto::CryptoppAesCrypto", spdlog::level::info,
          "Initializing Crypto++ AES crypto");
}

// Decryption, wrap and unwrap failures log nothing: a wrong tag, padding or integrity value is
// an expected outcome that the caller reports.

void CryptoppAesCrypto::aes128CbcEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                         const uint8_t* iv, const uint8_t* key,
                                         CryptoBytesCallback callback) {
    // The aes128 and aes256 groups differ only in the key length they pass. Each method calls
    // notifyBytes exactly once, with null on failure, so its callback is reached in both cases.
    module.notifyBytes(cbcEncrypt(data, size, iv, key, kAes128), std::move(callback));
}

void CryptoppAesCrypto::aes128CbcDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                         const uint8_t* iv, const uint8_t* key,
                                         CryptoBytesCallback callback) {
    module.notifyBytes(cbcDecrypt(data, size, iv, key, kAes128), std::move(callback));
}

void CryptoppAesCrypto::aes128CtrEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                         const uint8_t* counter, const uint8_t* key,
                                         CryptoBytesCallback callback) {
    // CTR encryption and decryption are the same keystream XOR. The two directions use separate
    // cipher objects, but either object would give the same output.
    module.notifyBytes(ctr(ctrEncryptor_, data, size, counter, key, kAes128), std::move(callback));
}

void CryptoppAesCrypto::aes128CtrDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                         const uint8_t* counter, const uint8_t* key,
                                         CryptoBytesCallback callback) {
    module.notifyBytes(ctr(ctrDecryptor_, data, size, counter, key, kAes128), std::move(callback));
}

void CryptoppAesCrypto::aes128GcmEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                         const uint8_t* iv, const uint8_t* key,
                                         CryptoBytesCallback callback) {
    module.notifyBytes(gcmEncrypt(data, size, iv, key, kAes128), std::move(callback));
}

void CryptoppAesCrypto::aes128GcmDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                         const uint8_t* iv, const uint8_t* key,
                                         CryptoBytesCallback callback) {
    module.notifyBytes(gcmDecrypt(data, size, iv, key, kAes128), std::move(callback));
}

void CryptoppAesCrypto::aes128WrapKey(CryptoModule& module, const uint8_t* key, const uint8_t* kek,
                                      CryptoBytesCallback callback) {
    module.notifyBytes(wrap(key, kek, kAes128), std::move(callback));
}

void CryptoppAesCrypto::aes128UnwrapKey(CryptoModule& module, const uint8_t* wrapped,
                                        const uint8_t* kek, CryptoBytesCallback callback) {
    module.notifyBytes(unwrap(wrapped, kek, kAes128), std::move(callback));
}

void CryptoppAesCrypto::aes256CbcEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                         const uint8_t* iv, const uint8_t* key,
                                         CryptoBytesCallback callback) {
    module.notifyBytes(cbcEncrypt(data, size, iv, key, kAes256), std::move(callback));
}

void CryptoppAesCrypto::aes256CbcDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                         const uint8_t* iv, const uint8_t* key,
                                         CryptoBytesCallback callback) {
    module.notifyBytes(cbcDecrypt(data, size, iv, key, kAes256), std::move(callback));
}

void CryptoppAesCrypto::aes256CtrEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                         const uint8_t* counter, const uint8_t* key,
                                         CryptoBytesCallback callback) {
    module.notifyBytes(ctr(ctrEncryptor_, data, size, counter, key, kAes256), std::move(callback));
}

void CryptoppAesCrypto::aes256CtrDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                         const uint8_t* counter, const uint8_t* key,
                                         CryptoBytesCallback callback) {
    module.notifyBytes(ctr(ctrDecryptor_, data, size, counter, key, kAes256), std::move(callback));
}

void CryptoppAesCrypto::aes256GcmEncrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                         const uint8_t* iv, const uint8_t* key,
                                         CryptoBytesCallback callback) {
    module.notifyBytes(gcmEncrypt(data, size, iv, key, kAes256), std::move(callback));
}

void CryptoppAesCrypto::aes256GcmDecrypt(CryptoModule& module, const uint8_t* data, size_t size,
                                         const uint8_t* iv, const uint8_t* key,
                                         CryptoBytesCallback callback) {
    module.notifyBytes(gcmDecrypt(data, size, iv, key, kAes256), std::move(callback));
}

void CryptoppAesCrypto::aes256WrapKey(CryptoModule& module, const uint8_t* key, const uint8_t* kek,
                                      CryptoBytesCallback callback) {
    module.notifyBytes(wrap(key, kek, kAes256), std::move(callback));
}

void CryptoppAesCrypto::aes256UnwrapKey(CryptoModule& module, const uint8_t* wrapped,
                                        const uint8_t* kek, CryptoBytesCallback callback) {
    module.notifyBytes(unwrap(wrapped, kek, kAes256), std::move(callback));
}

void CryptoppAesCrypto::aes256CtrInPlace(CryptoModule& module, std::unique_ptr<CryptoBytes> data,
                                         const uint8_t* counter, const uint8_t* key,
                                         CryptoBytesCallback callback) {
    // Serves both directions, since CTR is its own inverse, and uses only ctrEncryptor_. The
    // result is the caller's own vector moved back out, so no second buffer is allocated.
    auto result = catchCryptoFailure("AES-CTR failed", [&]() -> std::unique_ptr<CryptoBytes> {
        if (!data) {
            // A null input delivers null to the callback.
            return nullptr;
        }
        ctrEncryptor_.SetKeyWithIV(key, kAes256, counter, kBlockIvSize);
        // An empty vector comes back empty but not null. ProcessData is skipped because data() of
        // an empty vector may be null.
        if (!data->empty()) {
            ctrEncryptor_.ProcessData(data->data(), data->data(), data->size());
        }
        // data is moved only here, so if rekeying or processing throws, the vector stays in this
        // function and is freed when it returns. The callback then receives null rather than a
        // partly processed buffer.
        return std::move(data);
    });
    module.notifyBytes(std::move(result), std::move(callback));
}

std::unique_ptr<CryptoBytes> CryptoppAesCrypto::cbcEncrypt(const uint8_t* data, size_t size,
                                                           const uint8_t* iv, const uint8_t* key,
                                                           size_t keyLength) {
    return catchCryptoFailure("AES-CBC encryption failed", [&] {
        // The filter's default padding for CBC is PKCS#7. The output is the input rounded up to
        // the next multiple of 16, with a whole extra block when the input is already aligned: 20
        // bytes give 32, and 32 give 48.
        cbcEncryptor_.SetKeyWithIV(key, keyLength, iv, kBlockIvSize);
        auto result = std::make_unique<CryptoBytes>();
        // The StringSource is a temporary with pumpAll set to true. It pushes the whole input
        // through the filter and sink, which it owns and deletes, before the statement ends, so
        // result is complete when it is returned.
        CryptoPP::StringSource(data, size, true,
                               new CryptoPP::StreamTransformationFilter(
                                   cbcEncryptor_, new CryptoPP::VectorSink(*result)));
        return result;
    });
}

std::unique_ptr<CryptoBytes> CryptoppAesCrypto::cbcDecrypt(const uint8_t* data, size_t size,
                                                           const uint8_t* iv, const uint8_t* key,
                                                           size_t keyLength) {
    return catchCryptoFailure(nullptr, [&] {
        // Decryption strips and checks the padding. An input that is not a multiple of 16 bytes,
        // or that has bad padding, makes the filter throw, and the caller gets null with no log
        // line.
        cbcDecryptor_.SetKeyWithIV(key, keyLength, iv, kBlockIvSize);
        auto result = std::make_unique<CryptoBytes>();
        CryptoPP::StringSource(data, size, true,
                               new CryptoPP::StreamTransformationFilter(
                                   cbcDecryptor_, new CryptoPP::VectorSink(*result)));
        return result;
    });
}

std::unique_ptr<CryptoBytes> CryptoppAesCrypto::ctr(
    CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption& cipher, const uint8_t* data, size_t size,
    const uint8_t* counter, const uint8_t* key, size_t keyLength) {
    return catchCryptoFailure("AES-CTR failed", [&] {
        // The output is sized up front and written directly, so its length always equals size.
        // SetKeyWithIV restarts the keystream at the given counter block, so each call is
        // independent of earlier ones.
        auto result = std::make_unique<CryptoBytes>(size);
        cipher.SetKeyWithIV(key, keyLength, counter, kBlockIvSize);
        // A size of zero yields an empty, non-null vector without touching the data pointers.
        if (size > 0) {
            cipher.ProcessData(result->data(), data, size);
        }
        return result;
    });
}

std::unique_ptr<CryptoBytes> CryptoppAesCrypto::gcmEncrypt(const uint8_t* data, size_t size,
                                                           const uint8_t* iv, const uint8_t* key,
                                                           size_t keyLength) {
    return catchCryptoFailure("AES-GCM encryption failed", [&] {
        auto result = std::make_unique<CryptoBytes>();
        // The filter's third argument, false, means the input carries no associated data. All of
        // it is plaintext, and the 16-byte tag follows the ciphertext in the output.
        gcmEncryptor_.SetKeyWithIV(key, keyLength, iv, kGcmIvSize);
        CryptoPP::StringSource(data, size, true,
                               new CryptoPP::AuthenticatedEncryptionFilter(
                                   gcmEncryptor_, new CryptoPP::VectorSink(*result), false,
                                   kGcmTagSize));
        return result;
    });
}

std::unique_ptr<CryptoBytes> CryptoppAesCrypto::gcmDecrypt(const uint8_t* data, size_t size,
                                                           const uint8_t* iv, const uint8_t* key,
                                                           size_t keyLength) {
    return catchCryptoFailure(nullptr, [&]() -> std::unique_ptr<CryptoBytes> {
        // Shorter input cannot hold the tag.
        if (size < static_cast<size_t>(kGcmTagSize)) {
            return nullptr;
        }
        // With the default flags the tag is read from the last 16 bytes, so 116 bytes of input
        // give 100 bytes of plaintext. A mismatch either throws or leaves the last result false,
        // and both cases deliver null.
        gcmDecryptor_.SetKeyWithIV(key, keyLength, iv, kGcmIvSize);
        auto result = std::make_unique<CryptoBytes>();
        auto* filter = new CryptoPP::AuthenticatedDecryptionFilter(
            gcmDecryptor_, new CryptoPP::VectorSink(*result),
            CryptoPP::AuthenticatedDecryptionFilter::DEFAULT_FLAGS, kGcmTagSize);
        // The source is a named local, not a temporary, because it owns and deletes the filter. It
        // must still exist when GetLastResult is read below.
        CryptoPP::StringSource source(data, size, true, filter);
        if (!filter->GetLastResult()) {
            return nullptr;
        }
        return result;
    });
}

std::unique_ptr<CryptoBytes> CryptoppAesCrypto::wrap(const uint8_t* key, const uint8_t* kek,
                                                     size_t keyLength) {
    return catchCryptoFailure(nullptr, [&]() -> std::unique_ptr<CryptoBytes> {
        // Exactly keyLength bytes are read from both key and kek, so the KEK is as long as the key
        // being wrapped. A 32-byte key wraps to 40 bytes.
        const CryptoPP::SecByteBlock input(key, keyLength);
        const CryptoPP::SecByteBlock kekBlock(kek, keyLength);
        CryptoPP::SecByteBlock output;
        aesKeyWrap(input, kekBlock, output, 0);
        // aesKeyWrap signals failure by leaving the output empty, which is turned into a null
        // result here.
        if (output.empty()) {
            return nullptr;
        }
        return std::make_unique<CryptoBytes>(output.begin(), output.end());
    });
}

std::unique_ptr<CryptoBytes> CryptoppAesCrypto::unwrap(const uint8_t* wrapped, const uint8_t* kek,
                                                       size_t keyLength) {
    return catchCryptoFailure(nullptr, [&]() -> std::unique_ptr<CryptoBytes> {
        // The wrapped input is the key length plus the 8-byte integrity block: 40 bytes for
        // AES-256 and 24 bytes for AES-128.
        const CryptoPP::SecByteBlock input(wrapped, keyLength + 8);
        const CryptoPP::SecByteBlock kekBlock(kek, keyLength);
        CryptoPP::SecByteBlock output;
        aesKeyUnwrap(input, kekBlock, output, 0);
        // An empty output means the unwrap failed, including a failed integrity check, and the
        // caller gets null.
        if (output.empty()) {
            return nullptr;
        }
        return std::make_unique<CryptoBytes>(output.begin(), output.end());
    });
}

}  // namespace velmora
