#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "AddNodesMessage_generated.h"
#include "NodeMessage_generated.h"
#include "support/api_endpoint.h"
#include "support/loopback_https_service.h"
#include "support/loopback_link_service.h"

namespace velmora::test {

class LoopbackRecordService;

// The cloud side of the loopback service: one account's state in memory, served through the
// API endpoint over real TLS, as a real service keeps it. Nodes and file systems are kept
// exactly as clients sent them (the service never decrypts); every change appends its answer
// to an ordered change log whose length is the account status, and the events answer replays
// the log past the status a client knows (or, past `fullReloadAfter` changes or for a client
// that knows none, a full copy of the account). The event link ("/events") is a long poll: "1"
// as soon as changes past what the session was last told wait, "0" after `pollHold`.
//
// Conventions of this service for what clients create: a root node sent for a new account or
// secret folder becomes a file system (id = root id << 15) whose node key is the root's node key
// (for a secret folder, the protected secret key of the message) and whose file system key is
// the root's attributes buffer; the root itself keeps only its child key and node key.
//
// Threads: the endpoint's and the event link's handlers run on the service's threads; every
// method may be called from any thread.
class LoopbackCloudService {
public:
    using Bytes = std::vector<std::uint8_t>;
    using OptionalBytes = std::optional<Bytes>;

    struct Node {
        std::uint64_t handle = 0;
        std::uint64_t parent = 0;
        std::int8_t type = -1;
        std::uint8_t crypto = 0;
        bool shared = false;
        OptionalBytes nodekey, childkey, attributes, metadata, fingerprint, extraData, pubhandle;
        // Which stored upload holds its data: the upload token the node was created with, or
        // for a copy the one its source's data came from.
        OptionalBytes token;
        std::uint64_t filesystem = 0;
        std::uint32_t ctime = 0;
        std::uint64_t size = 0;
        bool full = false;
        std::uint64_t extraNumber = 0;
    };
    struct Filesystem {
        std::uint64_t handle = 0;
        std::int8_t type = -1;
        std::uint8_t crypto = 0;
        OptionalBytes nodekey, filesystemKey;
        std::uint32_t ctime = 0;
    };

    LoopbackCloudService();
    ~LoopbackCloudService();
    LoopbackCloudService(const LoopbackCloudService&) = delete;
    LoopbackCloudService& operator=(const LoopbackCloudService&) = delete;

    // Lets `session` act on the account.
    void addSession(const std::string& session);
    // Creates the account's roots from root nodes a client made (ids given here, in order from
    // `firstId`), with a file system each; recorded in no change log.
    void seedRoots(const std::vector<Node>& roots, std::uint64_t firstId);
    // Ids of the roots, in seeding order.
    std::vector<std::uint64_t> rootIds() const;

    // 1 for a new account, one more per change.
    std::uint64_t accountStatus() const;
    std::vector<Node> nodes() const;
    // The node `id`, looked up by its key: answers that need one node do not copy them all.
    std::optional<Node> node(std::uint64_t id) const;
    // The nodes that hold `fingerprint` now, in id order, found through the fingerprint index:
    // a download of a copy finds the upload behind it without a copy of every node.
    std::vector<Node> nodesWithFingerprint(const Bytes& fingerprint) const;
    std::vector<Filesystem> filesystems() const;
    // Forgets a node and its subtree without a change in the log, as a server that lost it
    // would: clients still cache it, and their later requests for it are answered "not found".
    void dropNode(std::uint64_t id);
    // More changes than this past a client's status make the events answer a full copy.
    void setFullReloadAfter(std::uint64_t changes);
    // How long the event link holds a poll without news.
    void setPollHold(std::chrono::milliseconds hold);
    // A change to node `id` made by a handler kept outside this class: `change` runs under the
    // service's lock with the node (null when unknown) and the account status the change would
    // carry, and gives the framed answer and whether the change goes into the change log.
    using NodeChange = std::function<std::pair<Bytes, bool>(Node* node, std::uint64_t status)>;
    Bytes changeNode(std::uint64_t id, const NodeChange& change);
    // Appends bytes that the next events answer to `session` carries after the replayed log
    // (test faults).
    void appendToNextEvents(const std::string& session, Bytes bytes);
    // A link session's load of its tree holds only `levels` levels below the link's node, so
    // that deeper folders are listed one by one (0: the whole tree at once).
    void setLinkedLoadDepth(std::uint32_t levels);
    // Later moves of a folder into itself or below itself are taken, making a parent loop (a
    // faulty service); false refuses them again, as a real service does.
    void acceptParentLoops(bool accept);
    // Every later fingerprint lookup answers node `id`, whatever the fingerprint (a lying
    // service); 0 makes the lookups honest again.
    void answerFingerprintsWith(std::uint64_t id);
    // Runs before each message of a batch is answered, on the service's thread and outside its
    // lock, so that a test can hold an answer there (until another client's change has landed)
    // or delay it; other clients' batches go on meanwhile. Empty: none.
    using AnswerHook = std::function<void(const ApiMessage& message)>;
    void setAnswerHook(AnswerHook hook);

    // Whether a batch's query names an account session.
    bool knowsSession(const std::string& query);
    // Stores a node that the service makes itself (a record filed through an inbox link) under
    // its parent with a fresh id, as an added-nodes change in the log; its id.
    std::uint64_t addServiceNode(Node node);
    // Share links and link sessions.
    LoopbackLinkService& links() { return *links_; }
    // Records read by their links, and what a record's link session may change.
    LoopbackRecordService& records() { return *records_; }

    LoopbackHttpsService service;
    ApiEndpoint endpoint{service};

private:
    struct Session {
        std::uint64_t toldStatus = 0;
        Bytes extraEvents;
    };
    Bytes answerEvents(const ApiMessage& message);
    Bytes answerStatus(const ApiMessage& message);
    Bytes answerAddNodes(const ApiMessage& message);
    // A contacts root added to an account that has none (a login of data version 0 sends it):
    // stored as the roots of a new account are.
    Bytes addContactsRoot(const AddNodesMessage& request);  // mutex held
    Bytes answerDelete(const ApiMessage& message);
    Bytes answerMove(const ApiMessage& message);
    Bytes answerRename(const ApiMessage& message);
    Bytes answerRewrite(const ApiMessage& message);
    Bytes answerGetNodes(const ApiMessage& message);
    Bytes answerGetNodeByFingerprint(const ApiMessage& message);
    Bytes answerNewSecret(const ApiMessage& message);
    Bytes answerOpenSecret(const ApiMessage& message);
    Bytes answerUpdateSecret(const ApiMessage& message);
    ServiceResponse answerPoll(const RecordedRequest& request);

    std::uint64_t status() const;  // mutex held
    // The session of a batch or poll query, when it is known (mutex held).
    Session* sessionOf(const std::string& query);
    // Appends a change's answer to the log and wakes the polls (mutex held).
    void record(const Bytes& framed);
    // The children of every node that has some, each list in id order (caller holds mutex_).
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> childrenIndex() const;
    std::vector<std::uint64_t> subtree(std::uint64_t id) const;
    // Stores the node under its id and files it under its fingerprint (mutex held).
    void storeNode(const Node& node);
    void indexFingerprint(const Node& node);  // mutex held
    // Appends `top` and the nodes `levels` levels below it (0: all), parents first, to `ids`;
    // the folders whose children are all in `ids` go into `full` (mutex held).
    void levelsBelow(std::uint64_t top, std::uint32_t levels, std::vector<std::uint64_t>& ids,
                     std::set<std::uint64_t>& full) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::mutex hookMutex_;
    AnswerHook answerHook_;
    std::map<std::string, Session> sessions_;
    std::map<std::uint64_t, Node> nodes_;
    // Ids of the nodes stored with each fingerprint. An id stays filed after its node went or
    // took other bytes; a lookup drops it when it meets it.
    std::map<Bytes, std::set<std::uint64_t>> byFingerprint_;
    std::map<std::uint64_t, Filesystem> filesystems_;
    std::vector<std::uint64_t> roots_;
    // Secret folders by their authentication value: (root id, protected secret key).
    std::map<Bytes, std::uint64_t> secrets_;
    std::vector<Bytes> log_;
    std::uint64_t nextId_ = 1000;
    std::uint64_t fingerprintAnswer_ = 0;
    bool acceptParentLoops_ = false;
    std::uint32_t linkedLoadDepth_ = 0;
    std::uint64_t fullReloadAfter_ = 1000000;
    std::chrono::milliseconds pollHold_{3000};
    bool stopping_ = false;
    std::unique_ptr<LoopbackLinkService> links_;
    std::unique_ptr<LoopbackRecordService> records_;
};

// A node as this service answers it.
flatbuffers::Offset<NodeMessage> writeNode(flatbuffers::FlatBufferBuilder& fbb,
                                           const LoopbackCloudService::Node& node);

}  // namespace velmora::test
