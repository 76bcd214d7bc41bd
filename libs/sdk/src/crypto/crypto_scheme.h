#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/crypto_callbacks.h"

namespace velmora {

class CryptoModule;
class MutableNodeData;
class NodeData;

// How node keys are protected and how file data, metadata and fingerprints are handled. The
// scheme number is stored with every node and transfer, so what one scheme wrote is read back
// by the same scheme (CryptoManager selects it).
//
// Contract of every operation: byte inputs are read, never freed, and must stay alive and
// unchanged until the callback has run (the crypto module reads them later on its own loop).
// The callback runs exactly once, also on failure; a byte result is a new vector the callback
// owns, null meaning failure (with the log line the operation names). Operations documented
// as synchronous call back before they return, on the calling thread; the others call back on
// the crypto module's result task manager. Keys are 32 bytes unless said otherwise.
class CryptoScheme {
public:
    // `module` is not owned and must outlive the scheme.
    explicit CryptoScheme(CryptoModule* module) : module_(module) {}
    virtual ~CryptoScheme() = default;
    CryptoScheme(const CryptoScheme&) = delete;
    CryptoScheme& operator=(const CryptoScheme&) = delete;

    // A new random 32-byte key; synchronous, no callback.
    virtual std::unique_ptr<CryptoBytes> generateKey() = 0;
    // The node key to use from `key` and an optional filesystem key (null when absent);
    // synchronous.
    virtual void deriveNodeKey(const CryptoBytes* filesystemKey, const CryptoBytes& key,
                               CryptoBytesCallback callback) = 0;
    // Protects `key` under `protectingKey`, and recovers it.
    virtual void encryptKey(const CryptoBytes& key, const CryptoBytes& protectingKey,
                            CryptoBytesCallback callback) = 0;
    virtual void decryptKey(const CryptoBytes& protectedKey, const CryptoBytes& protectingKey,
                            CryptoBytesCallback callback) = 0;
    // File data at byte `offset` of its file: output as long as the input, any chunk on its own.
    virtual void encryptData(const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                             const CryptoBytes* key, CryptoBytesCallback callback) = 0;
    virtual void decryptData(const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                             const CryptoBytes* key, CryptoBytesCallback callback) = 0;
    // The same in the storage of `data`, which the callback receives back (null on failure).
    virtual void encryptDataInPlace(std::unique_ptr<CryptoBytes> data, std::uint64_t offset,
                                    const CryptoBytes* key, CryptoBytesCallback callback) = 0;
    virtual void decryptDataInPlace(std::unique_ptr<CryptoBytes> data, std::uint64_t offset,
                                    const CryptoBytes* key, CryptoBytesCallback callback) = 0;
    // Node metadata as a self-contained authenticated blob, and back.
    virtual void encryptMetadata(const std::uint8_t* data, std::size_t size, const CryptoBytes* key,
                                 CryptoBytesCallback callback) = 0;
    virtual void decryptMetadata(const std::uint8_t* data, std::size_t size, const CryptoBytes* key,
                                 CryptoBytesCallback callback) = 0;
    // The keyed fingerprint of a content fingerprint; synchronous.
    virtual void hashFingerprint(const CryptoBytes& fingerprint, const CryptoBytes& key,
                                 CryptoBytesCallback callback) = 0;
    // A node's attributes (name, hashes, modification time, the fields of its type) as a
    // NodeAttributes flatbuffer sealed under `key`; the node is read before this returns.
    virtual void encryptAttributes(std::shared_ptr<const NodeData> node, const CryptoBytes* key,
                                   CryptoBytesCallback callback) = 0;
    // Opens attributes with the node's own key, verifies them and writes them into the node
    // on the result task manager; true once applied. On false the node is unchanged. The node
    // is held until the callback has run.
    virtual void decryptAttributes(const std::uint8_t* data, std::size_t size,
                                   std::shared_ptr<MutableNodeData> node,
                                   CryptoResultCallback callback) = 0;

protected:
    CryptoModule* const module_;
};

}  // namespace velmora
