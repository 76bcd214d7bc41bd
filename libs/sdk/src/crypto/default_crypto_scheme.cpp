/*
 * Implements scheme 0's key, data, metadata, fingerprint and attribute operations on top of
 * CryptoModule, which does the cipher work and calls back later. Public methods check lengths
 * first and answer null, or false, straight away through the callback when a check fails. File
 * data goes through runCtr or runCtrInPlace, which build a counter block from the byte offset.
 * Metadata and attributes go through encryptBlob and decryptBlob, which hand off to the GCM blob
 * helpers. Anything the module reads after a call returns is kept alive by capturing it in the
 * callback. That covers the counter block, the attribute buffer and the key copy.
 */
#include "crypto/default_crypto_scheme.h"

#include <cryptopp/blake2.h>

#include <array>

#include "crypto/crypto_module.h"
#include "crypto/gcm_blob.h"
#include "crypto/node_attributes.h"
#include "database/mutable_node_data.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {

// The only length accepted for a node key, protecting key or data key: 32 bytes, an AES-256 key.
constexpr std::size_t kSchemeKeyLength = 32;
// The key wrap output: the 32-byte key plus one 8-byte integrity block.
constexpr std::size_t kWrappedKeyLength = 40;
// Fingerprint digest size in bytes (160 bits), passed to BLAKE2b as its output length.
constexpr unsigned int kFingerprintLength = 20;

using CounterBlock = std::array<std::uint8_t, 16>;

// The CTR counter block of a chunk at `offset`: the whole file is one CTR stream from an
// all-zero block, so a chunk continues it at block offset / 16 (big-endian in bytes 8 to 15).
std::shared_ptr<CounterBlock> counterBlock(std::uint64_t offset) {
    // make_shared value-initialises the array, so bytes 0 to 7 stay zero and only the lower half
    // carries the index.
    auto block = std::make_shared<CounterBlock>();
    // Example: offset 4096 gives index 256, stored as byte 14 = 0x01 and byte 15 = 0x00; offset 37
    // gives index 2, the block for bytes 32 to 47.
    std::uint64_t index = offset / 16;
    // Writes the low byte into byte 15 and shifts right each step, giving big-endian order; eight
    // steps cover all 64 bits of the index.
    for (int i = 15; i >= 8; --i, index >>= 8)
        (*block)[i] = static_cast<std::uint8_t>(index);
    return block;
}

}  // namespace

// Synchronous, unlike the other operations: the module fills the key from its random source and it
// is returned directly.
std::unique_ptr<CryptoBytes> DefaultCryptoScheme::generateKey() {
    auto key = std::make_unique<CryptoBytes>(kSchemeKeyLength);
    module_->generateRandomBytes(key->data(), key->size());
    return key;
}

void DefaultCryptoScheme::deriveNodeKey(const CryptoBytes* filesystemKey, const CryptoBytes& key,
                                        CryptoBytesCallback callback) {
    if (filesystemKey != nullptr)
        callback(CryptoModule::xorBytes(*filesystemKey, key));
    else
        callback(std::make_unique<CryptoBytes>(key));
}

void DefaultCryptoScheme::encryptKey(const CryptoBytes& key, const CryptoBytes& protectingKey,
                                     CryptoBytesCallback callback) {
    constexpr const char* kWhere = "velmora::DefaultCryptoScheme::encryptKey";
    // wrapKey receives raw pointers without sizes, so both 32-byte lengths must be enforced before
    // the call.
    if (key.size() != kSchemeKeyLength) {
        logAt(kWhere, spdlog::level::err, "Invalid key");
        return callback(nullptr);
    }
    if (protectingKey.size() != kSchemeKeyLength) {
        logAt(kWhere, spdlog::level::err, "Invalid encryption key");
        return callback(nullptr);
    }
    module_->wrapKey(key.data(), protectingKey.data(), std::move(callback));
}

void DefaultCryptoScheme::decryptKey(const CryptoBytes& protectedKey,
                                     const CryptoBytes& protectingKey,
                                     CryptoBytesCallback callback) {
    constexpr const char* kWhere = "velmora::DefaultCryptoScheme::decryptKey";
    // unwrapKey likewise gets bare pointers; the 40-byte wrapped key and 32-byte protecting key
    // are checked here.
    if (protectedKey.size() != kWrappedKeyLength) {
        logAt(kWhere, spdlog::level::err, "Invalid encrypted key");
        return callback(nullptr);
    }
    if (protectingKey.size() != kSchemeKeyLength) {
        logAt(kWhere, spdlog::level::err, "Invalid encryption key");
        return callback(nullptr);
    }
    module_->unwrapKey(protectedKey.data(), protectingKey.data(), std::move(callback));
}

void DefaultCryptoScheme::encryptData(const std::uint8_t* data, std::size_t size,
                                      std::uint64_t offset, const CryptoBytes* key,
                                      CryptoBytesCallback callback) {
    runCtr(true, "velmora::DefaultCryptoScheme::encryptData", data, size, offset, key,
           std::move(callback));
}

void DefaultCryptoScheme::decryptData(const std::uint8_t* data, std::size_t size,
                                      std::uint64_t offset, const CryptoBytes* key,
                                      CryptoBytesCallback callback) {
    runCtr(false, "velmora::DefaultCryptoScheme::decryptData", data, size, offset, key,
           std::move(callback));
}

void DefaultCryptoScheme::runCtr(bool encrypt, const char* where, const std::uint8_t* data,
                                 std::size_t size, std::uint64_t offset, const CryptoBytes* key,
                                 CryptoBytesCallback callback) {
    // A null key and a mis-sized key are both answered with null and a warning, before the module
    // is involved.
    if (key == nullptr || key->size() != kSchemeKeyLength) {
        logAt(where, spdlog::level::warn, "Invalid key");
        return callback(nullptr);
    }
    // Shared with the callback: the module reads the block later, on its own loop.
    auto counter = counterBlock(offset);
    // The wrapper exists only to hold `counter` until the module delivers; the result passes
    // through unchanged.
    CryptoBytesCallback done =
        [counter, callback = std::move(callback)](std::unique_ptr<CryptoBytes> result) {
            callback(std::move(result));
        };
    // The flag picks the module's encrypt or decrypt entry point; both take the same counter block
    // and key.
    if (encrypt)
        module_->aesCtrEncrypt(data, size, counter->data(), key->data(), std::move(done));
    else
        module_->aesCtrDecrypt(data, size, counter->data(), key->data(), std::move(done));
}

void DefaultCryptoScheme::encryptDataInPlace(std::unique_ptr<CryptoBytes> data,
                                             std::uint64_t offset, const CryptoBytes* key,
                                             CryptoBytesCallback callback) {
    // Both directions make the same in-place call, since CTR encryption and decryption apply the
    // same keystream XOR.
    runCtrInPlace("velmora::DefaultCryptoScheme::encryptDataInPlace", std::move(data), offset, key,
                  std::move(callback));
}

void DefaultCryptoScheme::decryptDataInPlace(std::unique_ptr<CryptoBytes> data,
                                             std::uint64_t offset, const CryptoBytes* key,
                                             CryptoBytesCallback callback) {
    runCtrInPlace("velmora::DefaultCryptoScheme::decryptDataInPlace", std::move(data), offset, key,
                  std::move(callback));
}

void DefaultCryptoScheme::runCtrInPlace(const char* where, std::unique_ptr<CryptoBytes> data,
                                        std::uint64_t offset, const CryptoBytes* key,
                                        CryptoBytesCallback callback) {
    if (key == nullptr || key->size() != kSchemeKeyLength) {
        logAt(where, spdlog::level::warn, "Invalid key");
        return callback(nullptr);
    }
    // Shared with the callback: the module reads the block later, on its own loop.
    auto counter = counterBlock(offset);
    // The data buffer moves into the module, and the result comes back only through the callback.
    module_->aesCtrInPlace(std::move(data), counter->data(), key->data(),
                           [counter, callback = std::move(callback)](
                               std::unique_ptr<CryptoBytes> result) { callback(std::move(result)); });
}

void DefaultCryptoScheme::encryptMetadata(const std::uint8_t* data, std::size_t size,
                                          const CryptoBytes* key, CryptoBytesCallback callback) {
    encryptBlob(data, size, key, std::move(callback));
}

void DefaultCryptoScheme::decryptMetadata(const std::uint8_t* data, std::size_t size,
                                          const CryptoBytes* key, CryptoBytesCallback callback) {
    decryptBlob(data, size, key, std::move(callback));
}

void DefaultCryptoScheme::hashFingerprint(const CryptoBytes& fingerprint, const CryptoBytes& key,
                                          CryptoBytesCallback callback) {
    // Only the key length is checked; a fingerprint of any size, empty included, is hashed.
    if (key.size() != kSchemeKeyLength) {
        logAt("velmora::DefaultCryptoScheme::hashFingerprint", spdlog::level::warn, "Invalid key");
        return callback(nullptr);
    }
    // RFC 7693 keyed mode with a 20-byte digest.
    CryptoPP::BLAKE2b hash(key.data(), key.size(), nullptr, 0, nullptr, 0, false,
                           kFingerprintLength);
    hash.Update(fingerprint.data(), fingerprint.size());
    auto digest = std::make_unique<CryptoBytes>(kFingerprintLength);
    hash.Final(digest->data());
    // Runs synchronously, so the callback is called before hashFingerprint returns.
    callback(std::move(digest));
}

void DefaultCryptoScheme::encryptBlob(const std::uint8_t* data, std::size_t size,
                                      const CryptoBytes* key, CryptoBytesCallback callback) {
    constexpr const char* kWhere = "velmora::DefaultCryptoScheme::encryptBlob";
    // Empty plaintext is refused, so every blob made here is longer than the 28 bytes of nonce and
    // tag.
    if (data == nullptr || size == 0) {
        logAt(kWhere, spdlog::level::err, "Invalid data");
        return callback(nullptr);
    }
    if (key == nullptr || key->size() != kSchemeKeyLength) {
        logAt(kWhere, spdlog::level::err, "Invalid encryption key");
        return callback(nullptr);
    }
    sealGcmBlob(*module_, data, size, key->data(),
                [callback = std::move(callback)](std::unique_ptr<CryptoBytes> blob) {
                    // Logged only on success; a null from the blob helper is passed on without a
                    // log line.
                    if (blob != nullptr)
                        logAt(kWhere, spdlog::level::debug, "Encryption finished ({} bytes)",
                              blob->size());
                    callback(std::move(blob));
                });
}

void DefaultCryptoScheme::decryptBlob(const std::uint8_t* data, std::size_t size,
                                      const CryptoBytes* key, CryptoBytesCallback callback) {
    constexpr const char* kWhere = "velmora::DefaultCryptoScheme::decryptBlob";
    // openGcmBlob asserts more than 12 bytes, so this check turns a shorter blob into a null
    // callback instead of reaching that assertion.
    if (data == nullptr || size <= kGcmNonceLength) {
        logAt(kWhere, spdlog::level::err, "Invalid key");
        return callback(nullptr);
    }
    if (key == nullptr || key->size() != kSchemeKeyLength) {
        logAt(kWhere, spdlog::level::err, "Invalid encryption key");
        return callback(nullptr);
    }
    openGcmBlob(*module_, data, size, key->data(), std::move(callback));
}

void DefaultCryptoScheme::encryptAttributes(std::shared_ptr<const NodeData> node,
                                            const CryptoBytes* key, CryptoBytesCallback callback) {
    constexpr const char* kWhere = "velmora::DefaultCryptoScheme::encryptAttributes";
    // Sealing reads these bytes after this method returns, so the buffer is captured by the
    // callback below and released there.
    std::shared_ptr<FlatbufferByteArray> buffer = buildNodeAttributes(*node, kWhere);
    logAt(kWhere, spdlog::level::debug, "Encrypting node attributes of size {}", buffer->getSize());
    const std::uint8_t* data = buffer->getData();
    const std::size_t size = buffer->getSize();
    // The node is captured too, keeping the NodeData alive until the operation ends.
    encryptBlob(data, size, key,
                [node = std::move(node), buffer = std::move(buffer),
                 callback = std::move(callback)](std::unique_ptr<CryptoBytes> blob) mutable {
                    // Frees the plaintext flatbuffer as soon as the blob exists, before the
                    // caller's callback runs.
                    buffer.reset();
                    if (blob == nullptr)
                        logAt(kWhere, spdlog::level::err, "Unable to encrypt node attributes");
                    callback(std::move(blob));
                });
}

void DefaultCryptoScheme::decryptAttributes(const std::uint8_t* data, std::size_t size,
                                            std::shared_ptr<MutableNodeData> node,
                                            CryptoResultCallback callback) {
    constexpr const char* kWhere = "velmora::DefaultCryptoScheme::decryptAttributes";
    // A copy of the key: the node may be changed on its own loop while the blob is opened.
    const CryptoBytes* nodeKey = node->getKey();
    // A node without a key gives a null pointer, which decryptBlob rejects with "Invalid
    // encryption key" and null, so the callback receives false.
    auto key = nodeKey != nullptr ? std::make_shared<const CryptoBytes>(*nodeKey) : nullptr;
    decryptBlob(data, size, key.get(),
                [key, node = std::move(node),
                 callback = std::move(callback)](std::unique_ptr<CryptoBytes> plaintext) {
                    if (plaintext == nullptr) {
                        logAt(kWhere, spdlog::level::err, "Unable to decrypt node attributes");
                        return callback(false);
                    }
                    const bool applied =
                        applyNodeAttributes(plaintext->data(), plaintext->size(), *node, kWhere);
                    // The decrypted attributes are dropped right after being applied, before the
                    // caller's callback runs.
                    plaintext.reset();
                    callback(applied);
                });
}

}  // namespace velmora
