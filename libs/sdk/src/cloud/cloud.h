#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cloud/key_wipe.h"
#include "cloud/node_memory.h"
#include "database/mutable_account_info_data.h"
#include "loop/lifetime_guard.h"

namespace velmora {

class CloudStore;
class CryptoManager;
class DatabaseModule;
class EncryptedNodeData;
class FilesystemData;
class Loop;
class MutableNodeData;
class NodeCrypto;
class NodeData;

// The cloud node cache: the logged-in account's node tree, partly in memory (within a node
// budget, see NodeMemory) and wholly in the session's cache file, with its file systems, open
// secret folders and the account record whose status tells the server where to resume.
//
// Threads: every operation is called on the SDK loop (asserted in debug builds) and every
// callback runs there, exactly once and never inline in the call; an empty callback is
// skipped. None runs once the cache is destroyed. Operations marked synchronous return their
// result. Database work runs on the database loop. Owned by the API manager.
//
// Failures are values: a missing node, parent or row and a failed read give null, an empty
// list, an empty text or false, with a log line; the cache reports no Error codes. A parent
// loop from the server (a node among its own ancestors) ends path building, descendant checks,
// descendant collection and removal at the repeated node with "[cloud] Loop detected ...".
//
// Nodes handed out are the cache's own objects when they are held in memory and new objects
// when they were read from the file.
class Cloud {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Done = std::function<void()>;
    using BoolDone = std::function<void(bool)>;
    using NodePtr = std::shared_ptr<MutableNodeData>;
    using NodeDone = std::function<void(NodePtr)>;
    using NodeList = std::vector<NodePtr>;
    using NodeListDone = std::function<void(std::shared_ptr<NodeList>)>;
    // (node or null, the part of the path from the first missing component on)
    using NodeTextDone = std::function<void(NodePtr, std::string)>;
    using NodeFilter = std::function<bool(const NodeData&)>;
    using EncryptedNodeList = std::vector<std::shared_ptr<EncryptedNodeData>>;
    using FilesystemList = std::vector<std::shared_ptr<FilesystemData>>;
    using EncryptedDone = std::function<void(std::shared_ptr<EncryptedNodeData>)>;
    using EncryptedListDone = std::function<void(std::shared_ptr<EncryptedNodeList>)>;
    using BytesDone = std::function<void(std::unique_ptr<Bytes>)>;

    // Slots of the root list: 0 the cloud drive (also type 5 and the roots of share links),
    // 1 backups, 2 the recycle bin, 3 the electronic register, 4 shared folders.
    static constexpr std::uint32_t kRootSlots = 5;
    static constexpr std::int32_t kSecretFilesystemType = 6;

    // None is owned; all must outlive the cache. `database` may be null: the cache then lives
    // in memory only. `sdkLoop` receives every callback.
    Cloud(CryptoManager* cryptoManager, DatabaseModule* database, Loop* sdkLoop,
          std::string dataFolder);
    Cloud(const Cloud&) = delete;
    Cloud& operator=(const Cloud&) = delete;
    virtual ~Cloud();

    // ---- Lifecycle ----

    // Installs a session: the four keys, the session (or link) identifier and a fresh account
    // record with `accountId`. `accountKey` is the account's key (never the user's master key
    // of the login): it wraps the keys of parentless nodes and rescues damaged ones.
    // Also opens the session's cache file (cloudCacheFileName, or cloudCacheFileOwnName where
    // that name holds another account or another link; account id 0 is a link session, whose
    // file is told apart by its link) and reads the account's row. A file that is damaged or
    // that this user cannot write is discarded and made afresh (CloudStore::open). A file that cannot be
    // opened for writing even so logs "[cloud] Error opening database." and the session runs in
    // memory only; the next session tries again.
    // Every link session installed from now on is a private one, opened and logged out by an
    // operation of the SDK itself (a folder-link download): its cache file is named for it
    // alone and carries a mark that lets the next start in the data folder remove it when the
    // session was killed. A link session the host opens keeps its file across reset. SDK loop.
    void setSessionsPrivate();

    void initialize(Bytes accountKey, Bytes accountFingerprintKey, Bytes linkRootKey,
                    Bytes accountPrivateKey, std::string sessionId, std::uint64_t accountId,
                    Done done);
    // True when initialize found the account's row in an opened cache file and the cache has
    // not been loaded since. Synchronous.
    bool isCacheAvailable() const;
    // Brings the cached file systems and root nodes into memory (other nodes follow on
    // demand); false when the cache is not available or a read failed.
    void loadCache(BoolDone done);
    // The account record itself (not a copy); never null. Synchronous.
    std::shared_ptr<MutableAccountInfoData> getAccount() const;
    // The position in the server's change sequence the cache holds. Synchronous.
    std::uint64_t getAccountStatus() const;
    // Sets the account record's fields in memory, in this order; the status is kept and
    // nothing is written. Synchronous.
    void updateAccount(std::uint64_t id, std::int32_t type, const std::string& name,
                       std::int64_t ctime, std::int64_t totalStorage, std::int64_t usedStorage,
                       std::int64_t renewTime, std::int32_t period, std::int32_t amount,
                       std::int32_t discount, bool credit, bool paymentMethod,
                       const std::string& plan, const std::string& nif,
                       const std::string& referrerCode, std::int32_t balance, std::int32_t upgrades,
                       bool reseller, std::uint32_t features);
    // Opens the transaction of a batch of server results. Synchronous (the BEGIN runs later).
    void beginTransaction();
    // Stores `accountStatus` and commits the batch with it. A batch that changed nothing (same
    // status, no write, account fields untouched) commits nothing and is answered without
    // waiting for the file. When a write of the batch failed, the database rolls the batch
    // back; the status stays where it was, and the account row is dropped from the file, so the
    // next session reloads the account from the server rather than trust a diverged file (see
    // hasDivergedFile). A file that refuses even that is closed: it keeps the status and tree
    // of its last commit, and the session goes on in memory only.
    void endTransaction(std::uint64_t accountStatus, Done done);
    // True once a batch's commit failed in this session: the file misses changes that memory
    // holds, the status stays where the file is, and only a full reload (a truncate that
    // succeeded, then the whole account) makes the cache trustworthy again. Synchronous.
    bool hasDivergedFile() const { return fileDiverged_; }
    // Clears memory (the contacts root included) and the four session keys and closes the
    // cache file, which stays on disk.
    void reset(Done done);
    // Clears memory and empties the node and file system tables for a full reload; the session,
    // its keys, the account record and the file stay.
    void truncate(Done done);
    // Clears memory and the four session keys and deletes the session's cache files (logout),
    // also one given up during the session or never opened; one that another connection still
    // holds goes when that connection lets it go.
    void remove(Done done);
    // Nodes held in memory. Synchronous.
    std::int32_t getNodeCount() const { return memory_.size(); }

    // ---- Lookups ----

    // Memory first, then the file (a node read from the file is not kept in memory). Id 0
    // gives null without a read.
    void getNodeById(std::uint64_t id, NodeDone done);
    // The first child, in the children lookup's order, whose name equals `name` byte for byte.
    void getNodeByName(std::uint64_t parentId, const std::string& name, NodeDone done);
    // The children accepted by `filter` (all when empty), sorted by `orderCode` (sortNodes).
    // From memory when the parent's children are loaded or it lies in a secret folder, else
    // from the file, in which case a parent held in memory gets them into memory too. Null
    // when the parent is unknown or the read failed.
    void getChildren(std::uint64_t parentId, NodeFilter filter, std::int32_t orderCode,
                     NodeListDone done);
    void getChildNodes(std::uint64_t parentId, std::int32_t orderCode, NodeListDone done);
    void getChildFiles(std::uint64_t parentId, std::int32_t orderCode, NodeListDone done);
    void getChildFolders(std::uint64_t parentId, std::int32_t orderCode, NodeListDone done);
    // Nodes of the file with this hash (memory is not searched); empty without a file, null
    // after a failed read.
    void getNodesByFullHash(const Bytes& fullHash, NodeListDone done);
    void getNodesBySparseHash(const Bytes& sparseHash, NodeListDone done);
    // Of the nodes with the full hash and this size, the one created last (the later one in
    // list order on a tie); null when none.
    void getIdenticalNode(const Bytes& fullHash, std::uint64_t size, NodeDone done);
    // Of the nodes with the sparse hash, this size and modification time, the one created last.
    void getSimilarNode(const Bytes& sparseHash, std::uint64_t size, std::uint64_t mtime,
                        NodeDone done);
    // A copy of the node under `newParentId` (its key cleared unless it is a file), then the
    // node's descendants (the cache's own objects): its children, then depth first each
    // non-file child's subtree, the last sibling first. Null when the node is unknown or a
    // parent loop was met.
    void copyNode(std::uint64_t id, std::uint64_t newParentId, NodeListDone done);
    // Appends the descendants of `id` to `list` in copyNode's order and calls back with the
    // list; null when a parent loop was met.
    void collectDescendants(std::uint64_t id, std::shared_ptr<NodeList> list, NodeListDone done);
    // Index 7 the contacts root, 0 to 4 a root slot, anything else null. Synchronous.
    NodePtr getRoot(std::uint32_t index) const;
    // The five root slots in order, nulls included. Synchronous.
    std::shared_ptr<NodeList> getRoots() const;
    // Root slot 0: the root of a share-link session, or the cloud drive. Synchronous.
    NodePtr getLinkNode() const;

    // ---- Paths ----

    // Resolves an absolute path (see parsePathPrefix). When a component is missing, calls back
    // the deepest node found and the path from that component on; null with an empty text for
    // an unknown prefix or root.
    void getNode(const std::string& path, NodeTextDone done);
    // Walks `path` below the node `startId` the same way.
    void resolvePath(std::uint64_t startId, const std::string& path, NodeTextDone done);
    // Walks `path` below `startId`; null when a component is missing.
    void getNodeByPath(std::uint64_t startId, const std::string& path, NodeDone done);
    // The node's path, which getNode resolves back to it; empty when the node or an ancestor is
    // unknown, or a parent loop was met.
    void getNodePath(std::uint64_t id, std::function<void(std::string)> done);
    // (found, descendant): whether `nodeId` lies below `ancestorId` (a node is its own
    // descendant); (false, false) when an ancestor is unknown or a parent loop was met.
    void isDescendant(std::uint64_t ancestorId, std::uint64_t nodeId,
                      std::function<void(bool, bool)> done);
    // The same walk, telling its two failures apart: actions refuse a move below the node
    // itself, but report a parent loop from the server as such.
    enum class Ancestry { kOutside, kInside, kUnknownAncestor, kLoop };
    void getAncestry(std::uint64_t ancestorId, std::uint64_t nodeId,
                     std::function<void(Ancestry)> done);

    // ---- Memory purge and removal ----

    // Drops whole sibling groups of the deepest leaves from memory while too many nodes are
    // held (NodeMemory::purge); they stay in the file. Secret folders are never dropped.
    // Synchronous.
    void purgeNodes();
    // Removes the node and its subtree from memory and from the file, the deepest first.
    // Roots are kept, except the root of a secret folder. Secret folders are in memory only.
    void removeNode(std::uint64_t id, Done done);

    // ---- Changes the cache cannot place ----

    // A change names node `id` under `parentId` in file system `filesystemId`, and the cache
    // holds the node or its parent no longer, or never did. This device applies its own
    // changes as soon as their answers come, possibly ahead of earlier changes of others, so
    // it may have removed a folder before the changes made inside it come in. True (and the
    // node counts as removed here from then on) when the change may be passed over: the node
    // itself was removed here by name, its parent was removed here, or the file system is not
    // one this cache holds (a closed secret folder). Otherwise the cache has missed a change it
    // cannot repair alone: logs a warning and remembers it for takeMissedChange. Synchronous.
    bool passOverUnplaced(std::uint64_t id, std::uint64_t parentId, std::uint64_t filesystemId);
    // Whether a change was missed since the last call (or the last clearing of memory); clears
    // it. Synchronous.
    bool takeMissedChange();
    // Forgets which nodes were removed here: once the cache holds every change up to the
    // service's status, no earlier change can name them again. Synchronous.
    void forgetRemovals();

    // ---- Ordering ----

    // Sorts the list in place; see sortNodes in cloud/node_order.h. Synchronous.
    static void sortNodes(NodeList& nodes, std::int32_t orderCode);

    // ---- File systems and secret folders ----

    // Synchronous accessors: null, or -1 for the type, when the file system is unknown.
    std::shared_ptr<FilesystemData> getFilesystemData(std::uint64_t id) const;
    std::int32_t getFilesystemType(std::uint64_t id) const;
    // The clear keys of a known file system; null when unknown or unset. Synchronous.
    const Bytes* getFilesystemKey(std::uint64_t id) const;
    const Bytes* getFilesystemNodeKey(std::uint64_t id) const;
    // Unwraps a received file system's keys under the account key, puts it into the map and
    // writes it to the file. False, adding nothing, when its node key, or a file system key it
    // carries, does not unwrap: nodes inside could not be opened or wrapped for others.
    void addFilesystem(std::shared_ptr<FilesystemData> filesystem, BoolDone done);
    // Each of the list, the last first, emptying the list; one that fails is logged and
    // skipped. True when done.
    void addFilesystems(std::shared_ptr<FilesystemList> filesystems, BoolDone done);
    // Opens a secret folder's file system: its node key unwraps under the password key, its
    // file system key under that node key. Kept in memory only.
    void addSecretFilesystem(std::shared_ptr<FilesystemData> filesystem, const Bytes& passwordKey,
                             BoolDone done);
    void addSecretFilesystemUsingSecretKey(std::shared_ptr<FilesystemData> filesystem,
                                           std::unique_ptr<Bytes> secretKey, BoolDone done);
    // The clear node key of an open secret folder's file system, or null. Synchronous.
    const Bytes* getSecretKey(std::uint64_t id) const;
    // The file system a node belongs to, from its type and its parent (null for none).
    static std::uint64_t getFilesystem(const NodeData& node, const NodeData* parent);
    // Puts a file system whose keys are clear into the map and, when `persist` is set, writes
    // it to the file; false when the write failed.
    void storeFilesystem(std::shared_ptr<FilesystemData> filesystem, bool persist, BoolDone done);
    // Takes the file system out of the map and, unless it is a secret one, out of the file.
    void removeFilesystem(std::uint64_t id, BoolDone done);
    // The same for the first file system that starts at node `nodeId`; false when none does.
    void removeFilesystemByNodeId(std::uint64_t nodeId, BoolDone done);
    // The root node of an open secret folder, or null. Synchronous.
    NodePtr getSecretNode(std::uint64_t id) const;
    // The roots of the open secret folders, in id order. Synchronous.
    std::shared_ptr<NodeList> getSecrets() const;
    // Takes an open secret folder's nodes and file system out of the cache; for a folder that
    // is not open, calls back at once.
    void closeSecret(std::uint64_t id, Done done);

    // ---- Node changes ----

    // Stores a node that is already decrypted: replaces the version held so far, files a root
    // in its slot, keeps the node in memory when its parent's children are, and writes it to
    // the file unless it lies in a secret folder. Null when the parent of a non-root node is
    // unknown: a node that moves into a folder removed here, or into a file system this cache
    // does not hold, leaves the cache with its subtree; otherwise nothing changes and the cache
    // has missed a change (passOverUnplaced).
    void updateNode(NodePtr node, NodeDone done);

    // Decrypts and stores a node the server sent (addNodes: a batch, stored strictly one node
    // after the other, so a parent added earlier is found by its children; later nodes decrypt
    // while earlier ones are stored, and a node's write is not waited for). A node whose key or
    // attributes do not decrypt is stored all the same, without a name of its own (it is never
    // sent back under a placeholder name, see encryptNodeForParent). Null, or left out of the
    // batch's list, when the parent of a non-root node is unknown (see passOverUnplaced).
    void addNode(std::shared_ptr<EncryptedNodeData> node, NodeDone done);
    void addNodes(std::shared_ptr<EncryptedNodeList> nodes, NodeListDone done);
    // As addNodes, for a caller that hands a whole tree over and wants no list back (a full
    // load or reload): node `index` of `count` is made by `make` only when the batch comes to
    // it, and let go once stored, so the tree is never held whole in encrypted nodes, nor
    // beside its stored copy. `make` is called on the SDK loop, once per index, in order, and
    // must not return null; it is dropped before `done`, which comes once all are stored.
    using NodeMaker = std::function<std::shared_ptr<EncryptedNodeData>(std::size_t index)>;
    void takeNodes(std::size_t count, NodeMaker make, Done done);
    // The same for a list already made: its nodes are taken out of it as they are stored.
    void takeNodes(std::shared_ptr<EncryptedNodeList> nodes, Done done);
    // Stores a copy of the node under a new parent and file system (its clear key kept); null
    // for an unknown node or a root.
    void moveNode(std::uint64_t id, std::uint64_t parentId, std::uint64_t filesystemId,
                  NodeDone done);
    // Stores a copy of the node with new metadata (whole 10-byte entries); null when unknown.
    void changeNodeMetadata(std::uint64_t id, const std::uint8_t* data, std::size_t size,
                            NodeDone done);
    // A new root for the server to create: fresh node and file system keys, the node key
    // wrapped under `wrappingKey` and under `wrappingKey` XOR the file system key, the file
    // system key wrapped under `wrappingKey` in the attributes buffer. Null when a wrap fails.
    void createRootNode(const Bytes& wrappingKey, std::int32_t type, EncryptedDone done);
    // The six roots of a new account, of types 0, 1, 2, 3, 4 and 7 in this order; null when
    // one cannot be made.
    void createRootNodeList(const Bytes& wrappingKey, EncryptedListDone done);

    // The node crypto behind the operations below, for callers that need nothing else of the
    // cache (transfers): the same operations, threads and callbacks.
    NodeCrypto& nodeCrypto() { return *nodeCrypto_; }

    // ---- Decryption ----

    // Recovers the node's key from its parent's (or the account key, the private key, the
    // secret folder's key or the link root key), then its attributes; checks a file's
    // fingerprint (logged only) and fixes up backups, snapshots and records. Always calls back
    // with the same node, decrypted as far as it went.
    void decryptNode(std::shared_ptr<EncryptedNodeData> node, NodePtr parent, NodeDone done);
    // Opens the attributes blob with the node's clear key into the node. A missing or empty
    // blob is true for a root (types below 9) and false for any other node.
    void decryptAttributes(std::uint8_t scheme, const Bytes* encryptedAttributes, NodePtr node,
                           BoolDone done);
    // A node of a share link, its child key wrapped directly under the link's key; delivered
    // in any case, without key or name when they did not decrypt.
    void decryptPublicNode(std::shared_ptr<EncryptedNodeData> node, const Bytes& linkKey,
                           NodeDone done);
    // The same for a listing, one node after the other; the list is delivered in input order.
    // An empty or null input delivers an empty list.
    void decryptPublicNodes(std::shared_ptr<EncryptedNodeList> nodes, const Bytes& linkKey,
                            NodeListDone done);
    // The keyed fingerprint of a content hash under the account fingerprint key; null when it
    // cannot be computed.
    void hashFingerprint(const Bytes& contentHash, BytesDone done);

    // ---- Encryption ----

    // A new encrypted form of the node for sending: in an account session the attributes
    // under the node key (kept, or fresh when the node has none or `freshKey` is set and it is
    // not a file), the node key wrapped under the account key (or its secret folder's key) and
    // under the key derived from the parent, and the keyed fingerprint; in a share-link session
    // the public form (encryptPublicNode under the parent's key). Null when anything is missing:
    // the parent, a key of the account session, the node's file system, or a name of its own
    // for a non-root node (a node whose attributes never decrypted must not be sent under a
    // placeholder name). The input nodes are not changed.
    void encryptNodeForParent(NodePtr node, NodePtr parent, bool freshKey, EncryptedDone done);
    // encryptNodeForParent without a given parent and without fresh keys.
    void encryptNode(NodePtr node, EncryptedDone done);
    // Each node in order, a node whose parent comes earlier in the list wrapped under that
    // parent's new key; fresh keys for folders when the first node has no key. Null when one
    // fails or the list is empty.
    void encryptNodeList(std::shared_ptr<NodeList> nodes, EncryptedListDone done);
    // (file system id, the node's key wrapped under the key derived from the parent's key and
    // the file system key); null key when the file system is unknown, a key is missing or the
    // node has no name of its own. In a link session, which holds no file systems, the key is
    // wrapped under the parent's key itself.
    void encryptChildKey(NodePtr node, NodePtr parent,
                         std::function<void(std::uint64_t, std::unique_ptr<Bytes>)> done);
    // The public form: attributes under the node key, the node key wrapped under `wrappingKey`.
    void encryptPublicNode(NodePtr node, const Bytes& wrappingKey, EncryptedDone done);
    // The node list of a new share link: a keyless copy of the node as the link root
    // (kNodeLinkRoot) under `parentId`, then its descendants, each after its parent. Null for an
    // unknown node.
    void shareNode(std::uint64_t id, std::uint64_t parentId, NodeListDone done);

private:
    using IdSet = std::shared_ptr<std::unordered_set<std::uint64_t>>;

    void assertOnLoop() const;
    void post(std::function<void()> task) const;
    template <class Callback, class... Values>
    void deliver(const Callback& callback, Values... values) const;

    bool hasStore() const;
    bool isSecret(const NodeData& node) const;
    // Files a root in its slot, the contacts slot or the secrets map.
    void fileRoot(const NodePtr& root);
    void clearMemory();
    // Lifecycle operations (initialize, reset, remove, truncate) run one at a time, each after
    // the previous one has called back: one that overlaps a pending open would otherwise free
    // the store under it, or be undone by it.
    using LifecycleStep = std::function<void(Done finished)>;
    void runLifecycle(LifecycleStep step, Done done);
    void runNextLifecycle();
    void installSession(Bytes accountKey, Bytes accountFingerprintKey, Bytes linkRootKey,
                        Bytes accountPrivateKey, std::string sessionId, std::uint64_t accountId,
                        Done done);
    void discard(bool removing, Done done);
    void truncateNow(Done done);
    void openStore(std::uint64_t accountId, Done done);

    void searchByHash(bool full, const Bytes& hash, NodeListDone done);
    // Reads the children rows of a parent from the file. A store, move or removal under that
    // parent while the read is under way (or a cleared memory) makes the answer stale: the
    // rows are read again rather than let an old answer hide or bring back a node.
    void readChildRows(std::uint64_t parentId, NodeFilter filter, std::int32_t orderCode,
                       NodeListDone done);
    void onChildRows(std::uint64_t parentId, const NodeFilter& filter, std::int32_t orderCode,
                     std::shared_ptr<NodeList> rows, const NodeListDone& done);
    // A child of `parentId` was stored, moved or removed.
    void noteChildChange(std::uint64_t parentId);
    void collectFrom(std::shared_ptr<NodeList> pending, std::shared_ptr<NodeList> list,
                     IdSet visited, NodeListDone done);
    void buildPath(std::uint64_t id, std::string path, IdSet visited, std::uint64_t start,
                   std::function<void(std::string)> done);
    void ascend(std::uint64_t ancestorId, std::uint64_t nodeId, IdSet visited,
                std::function<void(Ancestry)> done);
    // `named`: the removal names this node (a deletion of it), not one of its ancestors or a
    // folder it moved into.
    void removeSubtree(std::uint64_t id, bool named, Done done);
    void removeTree(std::uint64_t id, IdSet removing, Done done);
    void removeChildren(std::shared_ptr<NodeList> children, IdSet removing, Done done);
    void removeSelf(const NodePtr& node, Done done);
    void storeNode(NodePtr node, NodePtr previous, NodePtr parent, NodeDone done);

    // Node changes.
    // Received nodes on their way into the cache (see cloud_node_batch.cpp).
    struct NodeBatch;
    // Decrypts and stores the nodes as addNodes does; calls back with one entry per node in
    // input order, null where the parent of a non-root node was unknown.
    // With `make`, the list is the batch's own, made as it goes (see takeNodes): each node is
    // let go once stored and the list called back is empty.
    void storeReceivedNodes(std::shared_ptr<EncryptedNodeList> nodes, NodeMaker make,
                            NodeListDone done);
    // The end of a batch of addNodes or takeNodes: its log lines, the nodes left out, the purge.
    void finishAddedNodes(const EncryptedNodeList& nodes, const NodeList* result);
    void startBatchNodes(const std::shared_ptr<NodeBatch>& batch);
    void decryptBatchNode(const std::shared_ptr<NodeBatch>& batch, std::size_t index,
                          NodePtr parent);
    void storeBatchNodes(const std::shared_ptr<NodeBatch>& batch);
    void addFilesystemsFrom(std::shared_ptr<FilesystemList> filesystems, BoolDone done);
    // Puts a file system whose node key is clear into the map, once its file system key (when
    // it has one) unwrapped under `filesystemKeyWrapping`; false, adding nothing, when not.
    void installFilesystem(std::shared_ptr<FilesystemData> filesystem,
                           std::unique_ptr<Bytes> nodeKey, bool persist,
                           const Bytes& filesystemKeyWrapping, BoolDone done);

    CryptoManager* const cryptoManager_;
    DatabaseModule* const database_;
    Loop* const sdkLoop_;
    const std::string dataFolder_;

    std::string sessionId_;
    // Link sessions are private ones (setSessionsPrivate).
    bool privateSessions_ = false;

    std::map<std::uint64_t, std::shared_ptr<FilesystemData>> filesystems_;
    std::vector<NodePtr> roots_ = std::vector<NodePtr>(kRootSlots);
    NodePtr contactsRoot_;
    std::map<std::uint64_t, NodePtr> secrets_;
    NodeMemory memory_;
    std::int32_t purgeAllowance_ = 0;

    std::unique_ptr<CloudStore> store_;
    // What node crypto may read of this cache, and node crypto itself, which holds the
    // session's four keys.
    class CryptoView;
    std::unique_ptr<CryptoView> cryptoView_;
    std::unique_ptr<NodeCrypto> nodeCrypto_;
    bool cacheAvailable_ = false;
    std::shared_ptr<MutableAccountInfoData> account_ = std::make_shared<MutableAccountInfoData>();
    // Set once a batch was rolled back: the file misses changes that memory holds, so no later
    // batch may write the account row back until a full reload or the next session.
    bool fileDiverged_ = false;
    // Children reads under way per parent, and the changes made under it since the first.
    struct ChildReads {
        std::int32_t inFlight = 0;
        std::uint64_t changes = 0;
    };
    std::unordered_map<std::uint64_t, ChildReads> childReads_;
    // Moves on each time memory is cleared: a read begun before holds rows of another tree.
    std::uint64_t memoryEpoch_ = 0;
    std::deque<std::pair<LifecycleStep, Done>> lifecycle_;
    bool lifecycleBusy_ = false;
    // Nodes this device took out of its tree since it last held the service's whole status,
    // each with whether its removal named it (see passOverUnplaced).
    std::unordered_map<std::uint64_t, bool> removedHere_;
    // A change named a node or parent this cache never held (see takeMissedChange).
    bool missedChange_ = false;
    // Account fields set by updateAccount that the file does not hold yet: the next batch
    // writes them even when its status is unchanged.
    bool accountEdited_ = false;
    // Guards every callback that comes back from another loop (the crypto loop, the store's
    // database answers reach a store that goes with the cache) or is posted: once the cache
    // is gone, none of them runs. Last, so that every token ends before the members above go.
    LifetimeGuard guard_;
};

template <class Callback, class... Values>
void Cloud::deliver(const Callback& callback, Values... values) const {
    if (callback) {
        post([callback, values...] { callback(values...); });
    }
}

}  // namespace velmora
