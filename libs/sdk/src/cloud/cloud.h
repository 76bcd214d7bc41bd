#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/mutable_account_info_data.h"

namespace velmora {

class CryptoManager;
class EncryptedNodeData;
class FilesystemData;
class Loop;
class MutableNodeData;
class NodeData;
class SQLiteDatabase;

// The cloud node cache: the account's nodes and file systems in memory and in the cache
// database, with their keys.
//
// Threads: every operation is called on the SDK loop. Callbacks run on the SDK loop, exactly
// once, never inline in the call. Synchronous operations say so. Owned by the API manager.
//
// This is the cache as the API manager and the requests see it. Until the node store is
// built, it keeps the account record and the session's key material and knows no node: a
// lookup finds nothing, an addition adds nothing, and the cache database is never open.
class Cloud {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Done = std::function<void()>;
    using BoolDone = std::function<void(bool)>;
    using NodeDone = std::function<void(std::shared_ptr<MutableNodeData>)>;
    using EncryptedNodeList = std::vector<std::shared_ptr<EncryptedNodeData>>;
    using NodeList = std::vector<std::shared_ptr<NodeData>>;
    using FilesystemList = std::vector<std::shared_ptr<FilesystemData>>;

    // None is owned; all must outlive the cache. `sdkLoop` receives every callback.
    Cloud(CryptoManager* cryptoManager, SQLiteDatabase* database, Loop* sdkLoop,
          std::string dataFolder);
    Cloud(const Cloud&) = delete;
    Cloud& operator=(const Cloud&) = delete;
    virtual ~Cloud();

    // Sets the account keys and id, opens the cache database, then calls back.
    void initialize(Bytes keyMaterial5, Bytes keyMaterial6, Bytes keyMaterial4, Bytes keyMaterial3,
                    std::string session, std::uint64_t accountId, Done done);
    // True when a database is set and the cache database is open. Synchronous.
    bool isCacheAvailable() const;
    // Loads the cached file systems and nodes; calls back with the success flag.
    void loadCache(BoolDone done);
    // Clears the node maps and deletes the cache database ("[cloud] Removing cloud cache").
    void remove(Done done);
    // Clears the node maps and closes the cache database, keeping the file
    // ("[cloud] Resetting cloud cache").
    void reset(Done done);
    // Empties the node table and the node maps ("[cloud] Truncating cloud cache").
    void truncate(Done done);
    // Starts a transaction on the cache database, when one is set. Synchronous.
    void beginTransaction();
    // Commits the transaction and stores `accountState` in the cached account record.
    void endTransaction(std::uint64_t accountState, Done done);
    // The cached account's status (the server's event sequence), 0 when none is known.
    std::uint64_t getAccountStatus() const;
    // The cached account record itself (not a copy). Synchronous; never null.
    std::shared_ptr<MutableAccountInfoData> getAccount() const;
    // Sets the cached account record's fields, in this order. Synchronous.
    void updateAccount(std::uint64_t id, std::int32_t type, const std::string& name,
                       std::int64_t ctime, std::int64_t totalStorage, std::int64_t usedStorage,
                       std::int64_t renewTime, std::int32_t period, std::int32_t amount,
                       std::int32_t discount, bool credit, bool paymentMethod,
                       const std::string& plan, const std::string& nif,
                       const std::string& referrerCode, std::int32_t balance,
                       std::int32_t upgrades, bool reseller, std::uint32_t features);

    // Adds the nodes one after another ("Adding {} nodes", "Addition of {} nodes finished")
    // and calls back once with those added, in input order; empty when none was.
    void addNodes(std::shared_ptr<EncryptedNodeList> nodes,
                  std::function<void(std::shared_ptr<NodeList>)> done);
    // Decrypts the node under its parent and stores it; none when the parent is unknown or
    // the node cannot be decrypted.
    void addNode(std::shared_ptr<EncryptedNodeData> node, NodeDone done);
    // Adds the file systems, the last first; an empty list calls back at once.
    void addFilesystems(std::shared_ptr<FilesystemList> filesystems, Done done);
    // The node with `id` (memory first, then the database), or none.
    void getNodeById(std::uint64_t id, NodeDone done);
    // The node's path up to its root; empty for an unknown node.
    void getNodePath(std::uint64_t id, std::function<void(std::string)> done);
    // The root node of `index` (0 the cloud drive), or none. Synchronous.
    std::shared_ptr<NodeData> getRoot(int index) const;
    // Removes the node and its children ("[cloud] Removing node: {}").
    void removeNode(std::uint64_t id, Done done);
    // Moves the node under `parentId` into `filesystemId`; none when either is unknown.
    void moveNode(std::uint64_t id, std::uint64_t parentId, std::uint64_t filesystemId,
                  NodeDone done);
    // Stores a changed node; calls back with the stored node, or none.
    void updateNode(std::shared_ptr<MutableNodeData> node, NodeDone done);
    // Replaces the node's metadata with a copy of the bytes and saves it; for an unknown id
    // logs "[cloud] Node not found in changeNodeMetadata {}" and calls back with none.
    void changeNodeMetadata(std::uint64_t id, const std::uint8_t* data, std::size_t size,
                            NodeDone done);
    // Re-encrypts the node's key and attributes for its parent; none on failure.
    void encryptNode(std::shared_ptr<MutableNodeData> node,
                     std::function<void(std::shared_ptr<EncryptedNodeData>)> done);
    // Decrypts the attributes with the node's key and fills the node; false on failure.
    void decryptAttributes(std::uint8_t scheme, Bytes encryptedAttributes,
                           std::shared_ptr<MutableNodeData> node, BoolDone done);
    // Decrypts the nodes of a public link one after another; none on failure.
    void decryptPublicNodes(std::shared_ptr<EncryptedNodeList> nodes, Bytes parentKey,
                            std::function<void(std::shared_ptr<NodeList>)> done);

    // Opens a secret folder's file system with `key`; false when it cannot.
    void addSecretFilesystem(std::shared_ptr<FilesystemData> filesystem, Bytes key,
                             BoolDone done);
    // The same with the already decrypted secret key; logs "Error setting up filesystem of
    // type {}" and calls back false on failure.
    void addSecretFilesystemUsingSecretKey(std::shared_ptr<FilesystemData> filesystem,
                                           Bytes secretKey, BoolDone done);
    // The root node of an open secret folder, or none. Synchronous.
    std::shared_ptr<MutableNodeData> getSecretNode(std::uint64_t id) const;
    // Closes the secret folder when it is open.
    void closeSecret(std::uint64_t id, Done done);

private:
    void post(std::function<void()> task) const;

    CryptoManager* const cryptoManager_;
    SQLiteDatabase* const database_;
    Loop* const sdkLoop_;
    const std::string dataFolder_;
    std::shared_ptr<MutableAccountInfoData> account_ = std::make_shared<MutableAccountInfoData>();
    Bytes keyMaterial3_;
    Bytes keyMaterial4_;
    Bytes keyMaterial5_;
    Bytes keyMaterial6_;
    std::string session_;
};

}  // namespace velmora
