#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "cloud/key_wipe.h"
#include "loop/lifetime_guard.h"

namespace velmora {

class CryptoManager;
class EncryptedNodeData;
class FilesystemData;
class Loop;
class MutableNodeData;
class NodeData;

// The cache's node crypto: which of the session's keys opens or wraps which node, in which
// order, and what is done with the results. It recovers a received node's key and attributes
// (checking a file's fingerprint and fixing up backups, snapshots and records), decrypts the
// nodes of a share link, builds the encrypted form of a node for sending (account or public
// form), wraps child keys and makes new roots. It changes only the node objects it is handed
// and writes nothing: storing is the cache's job.
//
// Threads: as Cloud, whose public crypto operations delegate here: every operation is called
// on the SDK loop (asserted in debug builds) and every callback runs there, exactly once and
// never inline unless a step below says so; none runs once this object is destroyed. The
// crypto manager's work runs on the crypto loop.
class NodeCrypto {
public:
    using Bytes = std::vector<std::uint8_t>;
    using NodePtr = std::shared_ptr<MutableNodeData>;
    using NodeList = std::vector<NodePtr>;
    using NodeDone = std::function<void(NodePtr)>;
    using NodeListDone = std::function<void(std::shared_ptr<NodeList>)>;
    using BoolDone = std::function<void(bool)>;
    using BytesDone = std::function<void(std::unique_ptr<Bytes>)>;
    using EncryptedNodeList = std::vector<std::shared_ptr<EncryptedNodeData>>;
    using EncryptedDone = std::function<void(std::shared_ptr<EncryptedNodeData>)>;
    using EncryptedListDone = std::function<void(std::shared_ptr<EncryptedNodeList>)>;
    using ChildKeyDone = std::function<void(std::uint64_t, std::unique_ptr<Bytes>)>;
    // The decrypted node, and whether the fix-ups changed its parent's fields (an inbox takes
    // the time of its newest record): the caller stores that parent.
    using DecryptedDone = std::function<void(NodePtr, bool parentChanged)>;

    // What node crypto reads from the cache it serves: the file systems it holds and its
    // nodes. Called on the SDK loop; the key pointers stay valid until the call returns.
    class Cache {
    public:
        virtual ~Cache() = default;
        virtual std::shared_ptr<FilesystemData> getFilesystemData(std::uint64_t id) const = 0;
        // -1 when the file system is unknown.
        virtual std::int32_t getFilesystemType(std::uint64_t id) const = 0;
        // The clear keys of a known file system; null when unknown or unset.
        virtual const Bytes* getFilesystemKey(std::uint64_t id) const = 0;
        virtual const Bytes* getFilesystemNodeKey(std::uint64_t id) const = 0;
        // Answers on the SDK loop, never inline; null when the node is unknown.
        virtual void getNodeById(std::uint64_t id, NodeDone done) = 0;
    };

    // None is owned; all must outlive this object. `sdkLoop` receives every callback.
    NodeCrypto(CryptoManager* cryptoManager, Loop* sdkLoop, Cache& cache);
    NodeCrypto(const NodeCrypto&) = delete;
    NodeCrypto& operator=(const NodeCrypto&) = delete;
    ~NodeCrypto();

    // ---- The session's keys (empty when not set) ----

    void setKeys(Bytes accountKey, Bytes accountFingerprintKey, Bytes linkRootKey,
                 Bytes accountPrivateKey);
    // Wipes all four: none may stay in memory once the session is gone.
    void clearKeys();
    const KeyBytes& accountKey() const { return accountKey_; }

    // ---- Decryption (see the matching Cloud operations) ----

    // Always calls back with the same node, decrypted as far as it went.
    void decryptNode(std::shared_ptr<EncryptedNodeData> node, NodePtr parent, DecryptedDone done);
    void decryptAttributes(std::uint8_t scheme, const Bytes* encryptedAttributes, NodePtr node,
                           BoolDone done);
    void decryptPublicNode(std::shared_ptr<EncryptedNodeData> node, const Bytes& linkKey,
                           NodeDone done);
    void decryptPublicNodes(std::shared_ptr<EncryptedNodeList> nodes, const Bytes& linkKey,
                            NodeListDone done);
    void hashFingerprint(const Bytes& contentHash, BytesDone done);

    // ---- Encryption (see the matching Cloud operations); null when anything is missing ----

    void encryptNodeForParent(NodePtr node, NodePtr parent, bool freshKey, EncryptedDone done);
    void encryptNodeList(std::shared_ptr<NodeList> nodes, EncryptedListDone done);
    void encryptChildKey(NodePtr node, NodePtr parent, ChildKeyDone done);
    void encryptPublicNode(NodePtr node, const Bytes& wrappingKey, EncryptedDone done);
    void createRootNode(const Bytes& wrappingKey, std::int32_t type, EncryptedDone done);
    void createRootNodeList(const Bytes& wrappingKey, EncryptedListDone done);

private:
    void assertOnLoop() const;
    void post(std::function<void()> task) const;
    template <class Callback, class... Values>
    void deliver(const Callback& callback, Values... values) const;

    std::shared_ptr<FilesystemData> getFilesystemData(std::uint64_t id) const {
        return cache_.getFilesystemData(id);
    }
    std::int32_t getFilesystemType(std::uint64_t id) const { return cache_.getFilesystemType(id); }
    const Bytes* getFilesystemKey(std::uint64_t id) const { return cache_.getFilesystemKey(id); }
    const Bytes* getFilesystemNodeKey(std::uint64_t id) const {
        return cache_.getFilesystemNodeKey(id);
    }
    void getNodeById(std::uint64_t id, NodeDone done) { cache_.getNodeById(id, std::move(done)); }

    // Decryption steps.
    struct Decryption;
    void unwrapWithParentKey(std::shared_ptr<Decryption> work);
    void rescueNodeKey(std::shared_ptr<Decryption> work);
    bool canRescue(const EncryptedNodeData& node) const;
    void onNodeKey(std::shared_ptr<Decryption> work, std::unique_ptr<Bytes> key);
    void onAttributes(std::shared_ptr<Decryption> work, bool ok);
    void deliverDecrypted(const std::shared_ptr<Decryption>& work, bool parentChanged);
    void checkFingerprint(const std::shared_ptr<EncryptedNodeData>& node);
    void decryptPublicFrom(std::shared_ptr<EncryptedNodeList> nodes, KeyBytes linkKey,
                           std::shared_ptr<NodeList> result, NodeListDone done);
    // Encryption steps.
    struct Encryption;
    void encryptUnder(NodePtr node, NodePtr parent, bool batchParent, bool freshKey,
                      EncryptedDone done);
    void encryptForAccount(std::shared_ptr<Encryption> work);
    void wrapWithParent(std::shared_ptr<Encryption> work);
    void wrapChildKey(NodePtr node, NodePtr parent, bool batchParent, ChildKeyDone done);
    void wrapForAccount(std::shared_ptr<Encryption> work, NodePtr parent);
    void encryptListFrom(std::shared_ptr<NodeList> nodes, bool freshKey,
                         std::shared_ptr<EncryptedNodeList> result, EncryptedListDone done);
    void createRootsFrom(Bytes wrappingKey, std::size_t next,
                         std::shared_ptr<EncryptedNodeList> result, EncryptedListDone done);
    // The account session's form needs all of these; a share-link session uses the public one.
    bool isLinkSession() const { return !linkRootKey_.empty(); }
    bool hasAccountKeys() const;

    CryptoManager* const cryptoManager_;
    Loop* const sdkLoop_;
    Cache& cache_;

    KeyBytes accountKey_;
    KeyBytes accountPrivateKey_;
    KeyBytes linkRootKey_;
    KeyBytes accountFingerprintKey_;

    // Guards every callback that comes back from the crypto loop or is posted: once this
    // object is gone, none of them runs. Last, so that every token ends before the keys go.
    LifetimeGuard guard_;
};

template <class Callback, class... Values>
void NodeCrypto::deliver(const Callback& callback, Values... values) const {
    if (callback) {
        post([callback, values...] { callback(values...); });
    }
}

}  // namespace velmora
