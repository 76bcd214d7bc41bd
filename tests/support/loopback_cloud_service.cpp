/*
 * Keeps the loopback cloud's file tree in memory: nodes by id, a file system for each root, a
 * fingerprint index, secrets, and a log of the framed answers to changes. The account status is
 * kFirstStatus plus the length of that log. The constructor routes each node message to a member,
 * running an optional test hook first. The add, delete, move, rename and rewrite handlers append
 * their framed answer to the log under `mutex_`, which raises the status and wakes any waiting
 * long polls. Clients read either a full listing or the log entries past the status they know
 * through the events message; the status message hands out the "/events" URL, whose poll waits for
 * the status to pass what the session was told. The link and record services are asked about a
 * query before `mutex_` is taken, and they narrow what a link session may see or change.
 */
#include "support/loopback_cloud_service.h"

#include <algorithm>
#include <ctime>

#include "AddNodesMessage_generated.h"
#include "AddNodesResponse_generated.h"
#include "DeleteNodeMessage_generated.h"
#include "DeleteNodeResponse_generated.h"
#include "GetEventsMessage_generated.h"
#include "GetEventsResponse_generated.h"
#include "GetNodeByFingerprintMessage_generated.h"
#include "GetNodeByFingerprintResponse_generated.h"
#include "GetNodesMessage_generated.h"
#include "GetNodesResponse_generated.h"
#include "GetStatusResponse_generated.h"
#include "MoveNodeMessage_generated.h"
#include "MoveNodeResponse_generated.h"
#include "NewSecretMessage_generated.h"
#include "NewSecretResponse_generated.h"
#include "OpenSecretMessage_generated.h"
#include "OpenSecretResponse_generated.h"
#include "RenameNodeMessage_generated.h"
#include "RenameNodeResponse_generated.h"
#include "RewriteKeysMessage_generated.h"
#include "RewriteKeysResponse_generated.h"
#include "UpdateSecretMessage_generated.h"
#include "UpdateSecretResponse_generated.h"
#include "support/loopback_record_service.h"
#include "support/response_framing.h"

namespace velmora::test {
namespace {

using Bytes = LoopbackCloudService::Bytes;
using OptionalBytes = LoopbackCloudService::OptionalBytes;
using Node = LoopbackCloudService::Node;
using Filesystem = LoopbackCloudService::Filesystem;
using NodeOffsets = std::vector<flatbuffers::Offset<NodeMessage>>;

// A root's file system handle is its id shifted left by this much: root 501 gets file system 501
// << 15 = 16416768.
constexpr unsigned kFilesystemShift = 15;
// Types below this one are roots (Overview: 0-7).
constexpr std::int8_t kFirstNonRootType = 8;
// The account's creation is its first change: a client that knows status 0 knows nothing.
constexpr std::uint64_t kFirstStatus = 1;

// Keeps the difference between a field that was absent (nullopt) and one that was sent empty (an
// empty vector).
OptionalBytes optionalBytesOf(const flatbuffers::Vector<std::uint8_t>* vector) {
    if (vector == nullptr) return std::nullopt;
    return Bytes(vector->begin(), vector->end());
}

// An absent field gives offset 0. Callers add the field only when it is set, so an absent value
// stays absent in the answer.
flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> write(flatbuffers::FlatBufferBuilder& fbb,
                                                             const OptionalBytes& bytes) {
    return bytes ? fbb.CreateVector(*bytes) : 0;
}

// The handle is copied as sent; the add handlers give the node a new id afterwards.
Node nodeFrom(const NodeMessage& message) {
    Node node;
    node.handle = message.handle();
    node.parent = message.parent();
    node.type = message.type();
    node.crypto = message.crypto();
    node.shared = message.shared();
    node.nodekey = optionalBytesOf(message.nodekey());
    node.childkey = optionalBytesOf(message.childkey());
    node.attributes = optionalBytesOf(message.attributes());
    node.metadata = optionalBytesOf(message.metadata());
    node.fingerprint = optionalBytesOf(message.fingerprint());
    node.extraData = optionalBytesOf(message.extraData());
    node.pubhandle = optionalBytesOf(message.pubhandle());
    node.token = optionalBytesOf(message.token());
    node.filesystem = message.filesystem();
    node.ctime = message.ctime();
    node.size = message.size();
    node.full = message.full();
    node.extraNumber = message.extraNumber();
    return node;
}


// Both key vectors are created before the table builder is opened, because FlatBuffers forbids
// creating vectors inside an open table.
flatbuffers::Offset<FilesystemMessage> writeFilesystem(flatbuffers::FlatBufferBuilder& fbb,
                                                       const Filesystem& filesystem) {
    const auto nodekey = write(fbb, filesystem.nodekey);
    const auto filesystemKey = write(fbb, filesystem.filesystemKey);
    FilesystemMessageBuilder table(fbb);
    table.add_handle(filesystem.handle);
    table.add_type(filesystem.type);
    table.add_crypto(filesystem.crypto);
    if (filesystem.nodekey) table.add_nodekey(nodekey);
    if (filesystem.filesystemKey) table.add_filesystemKey(filesystemKey);
    table.add_ctime(filesystem.ctime);
    return table.Finish();
}

// A root as the service keeps it: its file system holds the keys that came with it.
std::pair<Node, Filesystem> makeRoot(Node root, std::uint64_t id, OptionalBytes protectedKey) {
    // The root's attributes move into the file system's key and are cleared from the node, and the
    // file system's nodekey is `protectedKey` when one is given. Root 501 gets file system
    // 16416768, parent 0, and the same ctime as its file system.
    Filesystem filesystem;
    filesystem.handle = id << kFilesystemShift;
    filesystem.type = root.type;
    filesystem.nodekey = protectedKey ? protectedKey : root.nodekey;
    filesystem.filesystemKey = root.attributes;
    filesystem.ctime = static_cast<std::uint32_t>(std::time(nullptr));
    root.handle = id;
    root.parent = 0;
    root.filesystem = filesystem.handle;
    root.attributes.reset();
    root.ctime = filesystem.ctime;
    return {root, filesystem};
}

}  // namespace

// Lives outside the unnamed namespace, so other files can build node tables. The upload token is
// not among the fields written, so it never leaves the service.
flatbuffers::Offset<NodeMessage> writeNode(flatbuffers::FlatBufferBuilder& fbb, const Node& node) {
    // The optional vectors must all exist before `NodeMessageBuilder` opens its table.
    const auto nodekey = write(fbb, node.nodekey);
    const auto childkey = write(fbb, node.childkey);
    const auto attributes = write(fbb, node.attributes);
    const auto metadata = write(fbb, node.metadata);
    const auto fingerprint = write(fbb, node.fingerprint);
    const auto extraData = write(fbb, node.extraData);
    const auto pubhandle = write(fbb, node.pubhandle);
    NodeMessageBuilder table(fbb);
    table.add_handle(node.handle);
    table.add_parent(node.parent);
    table.add_type(node.type);
    table.add_crypto(node.crypto);
    table.add_shared(node.shared);
    if (node.nodekey) table.add_nodekey(nodekey);
    if (node.childkey) table.add_childkey(childkey);
    if (node.attributes) table.add_attributes(attributes);
    if (node.metadata) table.add_metadata(metadata);
    if (node.fingerprint) table.add_fingerprint(fingerprint);
    if (node.extraData) table.add_extraData(extraData);
    if (node.pubhandle) table.add_pubhandle(pubhandle);
    table.add_filesystem(node.filesystem);
    table.add_ctime(node.ctime);
    table.add_size(node.size);
    table.add_full(node.full);
    table.add_extraNumber(node.extraNumber);
    return table.Finish();
}

// The service is started before any handler is added. The link and record services are made last
// and take `*this`.
LoopbackCloudService::LoopbackCloudService() {
    service.start();
    const std::pair<const char*, Bytes (LoopbackCloudService::*)(const ApiMessage&)> routes[] = {
        {"GEEM", &LoopbackCloudService::answerEvents},   {"GESM", &LoopbackCloudService::answerStatus},
        {"ADNM", &LoopbackCloudService::answerAddNodes}, {"DENM", &LoopbackCloudService::answerDelete},
        {"MONM", &LoopbackCloudService::answerMove},     {"RENM", &LoopbackCloudService::answerRename},
        {"REKM", &LoopbackCloudService::answerRewrite},  {"GENM", &LoopbackCloudService::answerGetNodes},
        {"NSEM", &LoopbackCloudService::answerNewSecret}, {"OSEM", &LoopbackCloudService::answerOpenSecret},
        {"USEM", &LoopbackCloudService::answerUpdateSecret},
        {"GNFM", &LoopbackCloudService::answerGetNodeByFingerprint},
    };
    for (const auto& [identifier, answer] : routes) {
        endpoint.handle(identifier, [this, answer = answer](const ApiMessage& message) {
            // The hook is copied under its own mutex and called with no lock held, so it may call
            // back into this service or replace itself.
            AnswerHook hook;
            {
                std::lock_guard lock(hookMutex_);
                hook = answerHook_;
            }
            if (hook) hook(message);
            return (this->*answer)(message);
        });
    }
    // Long polls are served by HTTP on "/events", outside the message endpoint.
    service.handle("/events", [this](const RecordedRequest& request) { return answerPoll(request); });
    links_ = std::make_unique<LoopbackLinkService>(*this);
    records_ = std::make_unique<LoopbackRecordService>(*this);
}

// `stopping_` is set under the mutex and pollers are woken before the service stops, so each
// pending poll returns "0" at once rather than after its hold.
LoopbackCloudService::~LoopbackCloudService() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    service.stop();
}

// `operator[]` creates the session with default state. A session added twice keeps the state it
// already had.
void LoopbackCloudService::addSession(const std::string& session) {
    std::lock_guard lock(mutex_);
    sessions_[session];
}

// Roots get consecutive ids from `firstId`, each with its own file system. Nothing is logged, so
// seeding leaves the status unchanged.
void LoopbackCloudService::seedRoots(const std::vector<Node>& roots, std::uint64_t firstId) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = firstId;
    for (const Node& sent : roots) {
        auto [root, filesystem] = makeRoot(sent, id++, std::nullopt);
        filesystems_[filesystem.handle] = filesystem;
        storeNode(root);
        roots_.push_back(root.handle);
    }
}

std::vector<std::uint64_t> LoopbackCloudService::rootIds() const {
    std::lock_guard lock(mutex_);
    return roots_;
}

std::uint64_t LoopbackCloudService::accountStatus() const {
    std::lock_guard lock(mutex_);
    return status();
}

// Caller holds `mutex_`. With 3 logged changes the status is 4.
std::uint64_t LoopbackCloudService::status() const {
    return kFirstStatus + log_.size();
}

std::vector<Node> LoopbackCloudService::nodes() const {
    std::lock_guard lock(mutex_);
    std::vector<Node> list;
    for (const auto& [id, node] : nodes_) list.push_back(node);
    return list;
}

std::optional<Node> LoopbackCloudService::node(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto found = nodes_.find(id);
    if (found == nodes_.end()) return std::nullopt;
    return found->second;
}

std::vector<Node> LoopbackCloudService::nodesWithFingerprint(const Bytes& fingerprint) const {
    std::lock_guard lock(mutex_);
    std::vector<Node> list;
    auto filed = byFingerprint_.find(fingerprint);
    if (filed == byFingerprint_.end()) return list;
    // Ids stay filed after their node went or took other bytes: only the current holders count.
    for (const std::uint64_t id : filed->second) {
        auto found = nodes_.find(id);
        if (found != nodes_.end() && found->second.fingerprint == fingerprint) list.push_back(found->second);
    }
    return list;
}

std::vector<Filesystem> LoopbackCloudService::filesystems() const {
    std::lock_guard lock(mutex_);
    std::vector<Filesystem> list;
    for (const auto& [id, filesystem] : filesystems_) list.push_back(filesystem);
    return list;
}

// The events answer switches to a full listing once a client is more than `changes` behind.
void LoopbackCloudService::setFullReloadAfter(std::uint64_t changes) {
    std::lock_guard lock(mutex_);
    fullReloadAfter_ = changes;
}

// How long an "/events" poll waits for a change before answering "0".
void LoopbackCloudService::setPollHold(std::chrono::milliseconds hold) {
    std::lock_guard lock(mutex_);
    pollHold_ = hold;
}

// Creates the session if it is unknown. The bytes go out after the log entries of the next
// incremental events answer and are then cleared; a full listing neither sends nor clears them.
void LoopbackCloudService::appendToNextEvents(const std::string& session, Bytes bytes) {
    std::lock_guard lock(mutex_);
    Bytes& extra = sessions_[session].extraEvents;
    extra.insert(extra.end(), bytes.begin(), bytes.end());
}

void LoopbackCloudService::setAnswerHook(AnswerHook hook) {
    std::lock_guard lock(hookMutex_);
    answerHook_ = std::move(hook);
}

// Caller holds `mutex_`. The session is the query's "s" value.
LoopbackCloudService::Session* LoopbackCloudService::sessionOf(const std::string& query) {
    auto found = sessions_.find(queryValue(query, "s"));
    return found == sessions_.end() ? nullptr : &found->second;
}

bool LoopbackCloudService::knowsSession(const std::string& query) {
    std::lock_guard lock(mutex_);
    return sessionOf(query) != nullptr;
}

// Logs an add answer as though a client had added the node. Its status is `status() + 1`, which is
// what `status()` returns once `record` has appended it: 4 before the call gives an answer of 5.
std::uint64_t LoopbackCloudService::addServiceNode(Node node) {
    std::lock_guard lock(mutex_);
    node.handle = nextId_++;
    node.ctime = static_cast<std::uint32_t>(std::time(nullptr));
    storeNode(node);
    flatbuffers::FlatBufferBuilder fbb;
    NodeOffsets added{writeNode(fbb, node)};
    const auto vector = fbb.CreateVector(added);
    AddNodesResponseBuilder response(fbb);
    response.add_nodes(vector);
    response.add_accountStatus(status() + 1);
    // Logging the add makes clients fetching events see the new node and wakes pollers.
    record(lengthFramed(fbb, response.Finish().Union(), "ADNR"));
    return node.handle;
}

// Caller holds `mutex_`. Each append raises `status()` by one, and every waiting poll rechecks its
// condition.
void LoopbackCloudService::record(const Bytes& framed) {
    log_.push_back(framed);
    changed_.notify_all();
}

// The callback gets the node, or nullptr when `id` is unknown, and the status its change would
// carry. It returns the answer and whether that answer joins the log.
LoopbackCloudService::Bytes LoopbackCloudService::changeNode(std::uint64_t id,
                                                             const NodeChange& change) {
    std::lock_guard lock(mutex_);
    auto found = nodes_.find(id);
    auto [answer, logged] = change(found == nodes_.end() ? nullptr : &found->second, status() + 1);
    // The change may have given the node another fingerprint.
    if (found != nodes_.end()) indexFingerprint(found->second);
    if (logged) record(answer);
    return answer;
}

// Removes the node and its whole subtree without logging, so clients learn of it only through a
// full listing. Fingerprint index entries stay behind and are filtered by readers.
void LoopbackCloudService::dropNode(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (std::uint64_t dropped : subtree(id)) nodes_.erase(dropped);
}

// Breadth first, one level per pass; `levels` 0 means no limit. A node is put in `full` only when
// its children were appended: with `levels` 1, `ids` holds `top` and its children and `full` holds
// only `top`.
void LoopbackCloudService::levelsBelow(std::uint64_t top, std::uint32_t levels,
                                       std::vector<std::uint64_t>& ids,
                                       std::set<std::uint64_t>& full) const {
    ids.push_back(top);
    const auto children = childrenIndex();
    std::size_t levelStart = 0;
    for (std::uint32_t level = 0; levels == 0 || level < levels; ++level) {
        const std::size_t levelEnd = ids.size();
        for (std::size_t i = levelStart; i < levelEnd; ++i) {
            full.insert(ids[i]);
            if (auto found = children.find(ids[i]); found != children.end()) {
                ids.insert(ids.end(), found->second.begin(), found->second.end());
            }
        }
        levelStart = levelEnd;
        // Stops early once a pass added no nodes, so an unlimited walk ends at the leaves.
        if (levelStart == ids.size()) break;
    }
}

void LoopbackCloudService::setLinkedLoadDepth(std::uint32_t levels) {
    std::lock_guard lock(mutex_);
    linkedLoadDepth_ = levels;
}

std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> LoopbackCloudService::childrenIndex()
    const {
    // One pass over the nodes: walking them all again for every node of a tree made a whole
    // listing of a large account take longer than its client's requests wait.
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> children;
    for (const auto& [id, node] : nodes_) {
        // A node that is its own parent is left out, so it never appears as its own child. Roots
        // are filed under parent 0.
        if (node.parent != id) children[node.parent].push_back(id);  // in id order
    }
    return children;
}

// Returns `id` followed by its descendants, each parent before its children. `id` is included even
// when no such node exists.
std::vector<std::uint64_t> LoopbackCloudService::subtree(std::uint64_t id) const {
    const auto children = childrenIndex();
    std::vector<std::uint64_t> ids{id};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (auto found = children.find(ids[i]); found != children.end()) {
            ids.insert(ids.end(), found->second.begin(), found->second.end());
        }
    }
    return ids;
}

// A full listing goes to a client that knows status 0, one ahead of the service, or one more than
// `fullReloadAfter_` behind. With status 10 and a limit of 5, a client at 4 (6 behind) gets the
// full listing and a client at 6 gets the log entries.
Bytes LoopbackCloudService::answerEvents(const ApiMessage& message) {
    std::lock_guard lock(mutex_);
    flatbuffers::FlatBufferBuilder fbb;
    Session* session = sessionOf(message.query);
    if (session == nullptr) {
        GetEventsResponseBuilder response(fbb);
        response.add_error(kSessionNotValid);
        return lengthFramed(fbb, response.Finish().Union(), "GEER");
    }
    const std::uint64_t known = rootOf<GetEventsMessage>(message)->accountStatus();
    const std::uint64_t status = this->status();
    // An unknown session is answered above with kSessionNotValid before any status is compared.
    if (known < kFirstStatus || known > status || status - known > fullReloadAfter_) {
        std::vector<flatbuffers::Offset<FilesystemMessage>> filesystems;
        for (const auto& [id, filesystem] : filesystems_) {
            // Type 6 is the type given to secrets' file systems, which stay out of the account's
            // listing along with their nodes.
            if (filesystem.type != 6) filesystems.push_back(writeFilesystem(fbb, filesystem));
        }
        // Parents before children, as a client adds them one after the other: a node moved
        // under a folder made after it comes after that folder.
        std::vector<std::uint64_t> ordered;
        std::set<std::uint64_t> listed;
        for (std::uint64_t root : roots_) {
            for (std::uint64_t id : subtree(root)) {
                if (listed.insert(id).second) ordered.push_back(id);
            }
        }
        // Nodes that hang off no root are added after the root subtrees, in id order.
        for (const auto& [id, node] : nodes_) {
            if (listed.insert(id).second) ordered.push_back(id);
        }
        NodeOffsets nodes;
        for (std::uint64_t id : ordered) {
            const Node& node = nodes_.at(id);
            const auto& fs = filesystems_.find(node.filesystem);
            if (fs == filesystems_.end() || fs->second.type != 6) nodes.push_back(writeNode(fbb, node));
        }
        const auto fsVector = fbb.CreateVector(filesystems);
        const auto nodeVector = fbb.CreateVector(nodes);
        GetEventsResponseBuilder response(fbb);
        response.add_accountStatus(status);
        response.add_full(true);
        response.add_filesystems(fsVector);
        response.add_nodes(nodeVector);
        return lengthFramed(fbb, response.Finish().Union(), "GEER");
    }
    Bytes run;
    // Entry i carries status i + 2. A client at status k has seen up to entry k - 2, so sending
    // starts at index k - 1: at 6 with status 10, entries 5 to 8 carry statuses 7 to 10.
    for (std::uint64_t i = known - kFirstStatus; i < log_.size(); ++i) {
        run.insert(run.end(), log_[i].begin(), log_[i].end());
    }
    run.insert(run.end(), session->extraEvents.begin(), session->extraEvents.end());
    session->extraEvents.clear();
    const auto events = fbb.CreateVector(run);
    GetEventsResponseBuilder response(fbb);
    response.add_events(events);
    response.add_accountStatus(status);
    return lengthFramed(fbb, response.Finish().Union(), "GEER");
}

Bytes LoopbackCloudService::answerStatus(const ApiMessage& message) {
    std::lock_guard lock(mutex_);
    flatbuffers::FlatBufferBuilder fbb;
    Session* session = sessionOf(message.query);
    if (session == nullptr) {
        GetStatusResponseBuilder response(fbb);
        response.add_error(kSessionNotValid);
        return lengthFramed(fbb, response.Finish().Union(), "GESR");
    }
    // Remembers the status this session was told, so its next poll waits for a change after it.
    session->toldStatus = status();
    const auto link = fbb.CreateString(service.url("/events"));
    GetStatusResponseBuilder response(fbb);
    response.add_accountStatus(status());
    response.add_link(link);
    return lengthFramed(fbb, response.Finish().Union(), "GESR");
}

// `unique_lock` is needed because `wait_for` releases the mutex while waiting. The answer is "1"
// when the status passes what the session was told before the hold runs out, and "0" on timeout or
// shutdown.
ServiceResponse LoopbackCloudService::answerPoll(const RecordedRequest& request) {
    std::unique_lock lock(mutex_);
    Session* session = sessionOf(request.query);
    if (session == nullptr) return ServiceResponse{403, "unknown session"};
    // The told status is not updated here. A session keeps getting "1" at once until a status
    // message or a whole listing tells it the new status.
    const std::uint64_t told = session->toldStatus;
    const bool news = changed_.wait_for(lock, pollHold_, [&] { return stopping_ || status() > told; });
    return ServiceResponse{200, news && !stopping_ ? "1" : "0"};
}

Bytes LoopbackCloudService::answerAddNodes(const ApiMessage& message) {
    // The record service is asked before `mutex_` is taken.
    const auto linkNode = records_->sessionNode(message.query);
    std::lock_guard lock(mutex_);
    const auto* request = rootOf<AddNodesMessage>(message);
    flatbuffers::FlatBufferBuilder fbb;
    // A record's link session adds files into its record (uploads), and nothing else.
    const bool linked = linkNode.has_value();
    if (linked) {
        // A link session's upload is checked against its record before anything else, and a
        // missing node list is refused with kWrongParameters.
        const std::int32_t error = LoopbackRecordService::changeError(*linkNode, request->parent(), true, nodes_);
        if (error != 0 || request->nodes() == nullptr) {
            AddNodesResponseBuilder response(fbb);
            response.add_error(error != 0 ? error : kWrongParameters);
            return lengthFramed(fbb, response.Finish().Union(), "ADNR");
        }
    }
    // For a regular session, an add under parent 0 can only create the contacts root.
    if (!linked && sessionOf(message.query) != nullptr && request->parent() == 0 && request->nodes() != nullptr) {
        return addContactsRoot(*request);
    }
    // The session check is skipped for a link session, which has already passed its record check.
    if ((!linked && sessionOf(message.query) == nullptr) || !nodes_.count(request->parent()) || !request->nodes()) {
        AddNodesResponseBuilder response(fbb);
        response.add_error(sessionOf(message.query) == nullptr ? kSessionNotValid : kWrongParameters);
        return lengthFramed(fbb, response.Finish().Union(), "ADNR");
    }
    // Nodes of one message may name earlier ones of it as parents by the ids they were sent
    // with (a copied subtree keeps its own ids); those parents are the earlier nodes' new ids.
    NodeOffsets added;
    std::map<std::uint64_t, std::uint64_t> newIds;
    for (const NodeMessage* sent : *request->nodes()) {
        Node node = nodeFrom(*sent);
        const std::uint64_t sentId = node.handle;
        node.handle = nextId_++;
        // Example with `nextId_` 600: sent nodes 9 (under an existing folder) and 10 (under 9)
        // become 600 and 601, and 601's parent becomes 600.
        if (auto earlier = newIds.find(node.parent); earlier != newIds.end()) {
            node.parent = earlier->second;
        } else if (linked || !nodes_.count(node.parent)) {
            // A link session's nodes go where its record allows, whatever parent they name.
            node.parent = request->parent();
        }
        // A sent id of 0 is not filed, so no later node of the message can name it as parent.
        if (sentId != 0) newIds[sentId] = node.handle;
        // A file sent without an upload token is a copy of the node its handle names (a node
        // of the same content reused, or a file of a copied tree) and carries that node's key:
        // its data is that node's, fixed now, however many uploads of the content are stored
        // later. Only without such a node does its fingerprint find the data, when it is read.
        if (!node.token && node.fingerprint) {
            auto source = nodes_.find(sentId);
            if (source != nodes_.end() && source->second.token &&
                source->second.fingerprint == node.fingerprint) {
                node.token = source->second.token;
            }
        }
        // A ctime sent by the client is kept; 0 means the time of adding.
        node.ctime = node.ctime != 0 ? node.ctime : static_cast<std::uint32_t>(std::time(nullptr));
        storeNode(node);
        added.push_back(writeNode(fbb, node));
    }
    const auto vector = fbb.CreateVector(added);
    AddNodesResponseBuilder response(fbb);
    response.add_clientId(request->clientId());
    response.add_nodes(vector);
    // `status() + 1` is the status this answer gets once `record` appends it.
    response.add_accountStatus(status() + 1);
    const Bytes framed = lengthFramed(fbb, response.Finish().Union(), "ADNR");
    record(framed);
    return framed;
}

// Caller holds `mutex_` and has checked that `request.nodes()` is not null. An account gets at
// most one root of type 7, made from a message holding exactly that one node; a second attempt
// gets kAlreadyExists.
Bytes LoopbackCloudService::addContactsRoot(const AddNodesMessage& request) {
    flatbuffers::FlatBufferBuilder fbb;
    const bool hasOne = std::any_of(roots_.begin(), roots_.end(),
                                    [this](std::uint64_t id) { return nodes_.at(id).type == 7; });
    if (hasOne || request.nodes()->size() != 1 || request.nodes()->Get(0)->type() != 7) {
        AddNodesResponseBuilder response(fbb);
        response.add_error(hasOne ? kAlreadyExists : kWrongParameters);
        return lengthFramed(fbb, response.Finish().Union(), "ADNR");
    }
    // The contacts root gets a file system like the seeded roots, and it joins `roots_` so
    // listings include it.
    auto [root, filesystem] = makeRoot(nodeFrom(*request.nodes()->Get(0)), nextId_++, std::nullopt);
    filesystems_[filesystem.handle] = filesystem;
    storeNode(root);
    roots_.push_back(root.handle);
    NodeOffsets added{writeNode(fbb, root)};
    const auto vector = fbb.CreateVector(added);
    AddNodesResponseBuilder response(fbb);
    response.add_clientId(request.clientId());
    response.add_nodes(vector);
    response.add_accountStatus(status() + 1);
    const Bytes framed = lengthFramed(fbb, response.Finish().Union(), "ADNR");
    record(framed);
    return framed;
}

// Deletes the node with its subtree and logs an answer naming only the top node. File systems and
// secrets that point into the deleted tree stay in place.
Bytes LoopbackCloudService::answerDelete(const ApiMessage& message) {
    const auto linkNode = records_->sessionNode(message.query);
    std::lock_guard lock(mutex_);
    const auto* request = rootOf<DeleteNodeMessage>(message);
    flatbuffers::FlatBufferBuilder fbb;
    // A record's link session deletes files of its record only, never the record.
    if (linkNode) {
        // The record service is asked with `false`, so the call can refuse the record's own node
        // while still allowing the files inside it.
        if (const auto error = LoopbackRecordService::changeError(*linkNode, request->node(), false, nodes_)) {
            return ApiEndpoint::errorResponse("DENR", error);
        }
    }
    if (!nodes_.count(request->node())) {
        DeleteNodeResponseBuilder response(fbb);
        response.add_error(kNotFound);
        return lengthFramed(fbb, response.Finish().Union(), "DENR");
    }
    // Fingerprint index entries of the deleted nodes stay behind and are filtered by readers.
    for (std::uint64_t id : subtree(request->node())) nodes_.erase(id);
    DeleteNodeResponseBuilder response(fbb);
    response.add_clientId(request->clientId());
    response.add_node(request->node());
    response.add_accountStatus(status() + 1);
    const Bytes framed = lengthFramed(fbb, response.Finish().Union(), "DENR");
    record(framed);
    return framed;
}

Bytes LoopbackCloudService::answerMove(const ApiMessage& message) {
    // Nothing leaves or enters a record through its link session.
    if (records_->sessionNode(message.query)) return ApiEndpoint::errorResponse("MONR", 2);
    std::lock_guard lock(mutex_);
    const auto* request = rootOf<MoveNodeMessage>(message);
    flatbuffers::FlatBufferBuilder fbb;
    auto found = nodes_.find(request->node());
    if (found == nodes_.end() || !nodes_.count(request->parent())) {
        MoveNodeResponseBuilder response(fbb);
        response.add_error(kNotFound);
        return lengthFramed(fbb, response.Finish().Union(), "MONR");
    }
    // A root stays where it is, and nothing moves into itself or below itself: two devices
    // moving folders into each other at once would otherwise make a loop that hangs off no
    // root.
    const std::int8_t type = found->second.type;
    // A node with parent 0, or with a root type, counts as a root.
    bool refused = found->second.parent == 0 || (type >= 0 && type < kFirstNonRootType);
    // Walks from the new parent up to a root. Moving A under its own child C meets A on the walk
    // from C, so the move is refused. `acceptParentLoops_` skips the walk.
    for (std::uint64_t at = request->parent(); !refused && !acceptParentLoops_ && nodes_.count(at);
         at = nodes_.at(at).parent) {
        refused = at == request->node();
        // Stops at a root or a self-parented node, so the walk ends even on a loop that was
        // already accepted.
        if (nodes_.at(at).parent == 0 || nodes_.at(at).parent == at) break;
    }
    if (refused) {
        MoveNodeResponseBuilder response(fbb);
        response.add_error(kForbidden);
        return lengthFramed(fbb, response.Finish().Union(), "MONR");
    }
    // The file system and child key are taken from the request as sent; a move without a child key
    // clears the stored one.
    found->second.parent = request->parent();
    found->second.filesystem = request->filesystem();
    found->second.childkey = optionalBytesOf(request->childkey());
    const auto childkey = write(fbb, found->second.childkey);
    MoveNodeResponseBuilder response(fbb);
    response.add_clientId(request->clientId());
    response.add_node(request->node());
    response.add_parent(request->parent());
    response.add_filesystem(request->filesystem());
    if (found->second.childkey) response.add_childkey(childkey);
    response.add_accountStatus(status() + 1);
    const Bytes framed = lengthFramed(fbb, response.Finish().Union(), "MONR");
    record(framed);
    return framed;
}

Bytes LoopbackCloudService::answerRename(const ApiMessage& message) {
    const auto linkNode = records_->sessionNode(message.query);
    std::lock_guard lock(mutex_);
    const auto* request = rootOf<RenameNodeMessage>(message);
    flatbuffers::FlatBufferBuilder fbb;
    // A record's link session edits its record and what lies in it.
    if (linkNode) {
        // Unlike a delete, the record service is asked with `true`, so the record's own node may
        // be renamed.
        if (const auto error = LoopbackRecordService::changeError(*linkNode, request->node(), true, nodes_)) {
            return ApiEndpoint::errorResponse("RENR", error);
        }
    }
    auto found = nodes_.find(request->node());
    if (found == nodes_.end()) {
        RenameNodeResponseBuilder response(fbb);
        response.add_error(kNotFound);
        return lengthFramed(fbb, response.Finish().Union(), "RENR");
    }
    // Attributes change only when the request carries them.
    if (request->attributes() != nullptr)
        found->second.attributes = optionalBytesOf(request->attributes());
    // The extra number is always taken from the request, so a rename without it stores that
    // field's default value.
    found->second.extraNumber = request->extraNumber();
    const auto attributes = write(fbb, optionalBytesOf(request->attributes()));
    RenameNodeResponseBuilder response(fbb);
    response.add_clientId(request->clientId());
    response.add_node(request->node());
    if (request->attributes() != nullptr) response.add_attributes(attributes);
    response.add_accountStatus(status() + 1);
    response.add_extraNumber(request->extraNumber());
    const Bytes framed = lengthFramed(fbb, response.Finish().Union(), "RENR");
    record(framed);
    return framed;
}

// Replaces crypto, nodekey and child key of each named node. Handles that are not stored are
// skipped, and the answer is logged even when no node changed.
Bytes LoopbackCloudService::answerRewrite(const ApiMessage& message) {
    std::lock_guard lock(mutex_);
    const auto* request = rootOf<RewriteKeysMessage>(message);
    flatbuffers::FlatBufferBuilder fbb;
    NodeOffsets rewritten;
    if (request->nodes() != nullptr) {
        for (const NodeMessage* sent : *request->nodes()) {
            auto found = nodes_.find(sent->handle());
            if (found == nodes_.end()) continue;
            found->second.crypto = sent->crypto();
            found->second.nodekey = optionalBytesOf(sent->nodekey());
            found->second.childkey = optionalBytesOf(sent->childkey());
            rewritten.push_back(writeNode(fbb, found->second));
        }
    }
    const auto vector = fbb.CreateVector(rewritten);
    RewriteKeysResponseBuilder response(fbb);
    response.add_clientId(request->clientId());
    response.add_nodes(vector);
    response.add_accountStatus(status() + 1);
    const Bytes framed = lengthFramed(fbb, response.Finish().Union(), "REKR");
    record(framed);
    return framed;
}

// Chooses what to list: a whole listing (mode at most 1 with no parent or node), a parent with
// `levels` levels below it (0 for all), or a single node. Ids that are not stored give an empty
// listing rather than an error.
Bytes LoopbackCloudService::answerGetNodes(const ApiMessage& message) {
    // A link session sees its link's node, as a root, and the subtree below it.
    const auto scope = links_->listingScope(message.query);
    // The listing scope is read before `mutex_` is taken; a link session gets its error without
    // any listing.
    if (scope.error != 0) return ApiEndpoint::errorResponse("GENR", scope.error);
    std::lock_guard lock(mutex_);
    const auto* request = rootOf<GetNodesMessage>(message);
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<std::uint64_t> ids;
    // Folders whose children the answer holds in full.
    std::set<std::uint64_t> full;
    // Mode 1 asks for the account's state: the whole account as well.
    const bool whole = request->mode() <= 1 && request->parent() == 0 && request->node() == 0;
    // For a link session, a node counts only when its parent chain reaches the link's node. The
    // walk stops at a self-parented node.
    const auto inScope = [&](std::uint64_t id) {
        if (!nodes_.count(id)) return false;
        if (!scope.linked) return true;
        for (std::uint64_t at = id; nodes_.count(at); at = nodes_.at(at).parent) {
            if (at == scope.root) return true;
            if (nodes_.at(at).parent == at) break;
        }
        return false;
    };
    if (scope.linked && ((request->parent() != 0 && !inScope(request->parent())) ||
                         (request->node() != 0 && !inScope(request->node())) ||
                         (whole && !inScope(scope.root)))) {
        return ApiEndpoint::errorResponse("GENR", kNotFound);
    }
    if (whole && scope.linked) {
        // A link session's whole listing goes `linkedLoadDepth_` levels below its node, with 0
        // meaning all of them.
        levelsBelow(scope.root, linkedLoadDepth_, ids, full);
    } else if (request->parent() != 0 && nodes_.count(request->parent())) {
        levelsBelow(request->parent(), request->levels(), ids, full);
    } else if (request->node() != 0 && nodes_.count(request->node())) {
        ids.push_back(request->node());
    } else if (whole) {
        // Parents before children: roots first, then breadth first.
        for (std::uint64_t root : roots_) {
            for (std::uint64_t id : subtree(root)) ids.push_back(id);
        }
    }
    std::vector<flatbuffers::Offset<FilesystemMessage>> filesystems;
    // Only a regular session's whole listing carries file systems, and never those of secrets.
    if (whole && !scope.linked) {
        for (const auto& [id, filesystem] : filesystems_) {
            if (filesystem.type != 6) filesystems.push_back(writeFilesystem(fbb, filesystem));
        }
    }
    NodeOffsets nodes;
    for (std::uint64_t id : ids) {
        Node node = nodes_.at(id);
        // A node already stored as full stays full. Otherwise it is full only when its children
        // were listed here.
        node.full = node.full || full.count(id) != 0;
        // The link's node is shown as a root of the link session's tree.
        if (scope.linked && id == scope.root) node.parent = 0;
        nodes.push_back(writeNode(fbb, node));
    }
    const auto fsVector = fbb.CreateVector(filesystems);
    const auto nodeVector = fbb.CreateVector(nodes);
    const auto link = scope.linked ? 0 : fbb.CreateString(service.url("/events"));
    GetNodesResponseBuilder response(fbb);
    response.add_filesystems(fsVector);
    response.add_nodes(nodeVector);
    // A link session gets no account status or poll link, since it cannot follow the account's
    // events.
    if (!scope.linked) {
        response.add_accountStatus(status());
        response.add_link(link);
    }
    // Only a whole listing counts as telling the session the status.
    if (Session* session = sessionOf(message.query); session != nullptr && whole) {
        session->toldStatus = status();
    }
    return lengthFramed(fbb, response.Finish().Union(), "GENR");
}

// A secret is a hidden root keyed by its authentication bytes. It gets a type-6 file system
// holding the sent secret key, is not added to `roots_`, and is not logged. A node or auth value
// that is missing, or an auth value already in use, is refused with kWrongParameters.
Bytes LoopbackCloudService::answerNewSecret(const ApiMessage& message) {
    std::lock_guard lock(mutex_);
    const auto* request = rootOf<NewSecretMessage>(message);
    flatbuffers::FlatBufferBuilder fbb;
    if (request->node() == nullptr || request->auth() == nullptr ||
        secrets_.count(*optionalBytesOf(request->auth()))) {
        NewSecretResponseBuilder response(fbb);
        response.add_error(kWrongParameters);
        return lengthFramed(fbb, response.Finish().Union(), "NSER");
    }
    auto [root, filesystem] =
        makeRoot(nodeFrom(*request->node()), nextId_++, optionalBytesOf(request->secretKey()));
    filesystem.type = 6;
    storeNode(root);
    filesystems_[filesystem.handle] = filesystem;
    secrets_[*optionalBytesOf(request->auth())] = root.handle;
    const auto fs = writeFilesystem(fbb, filesystem);
    const auto node = writeNode(fbb, root);
    NewSecretResponseBuilder response(fbb);
    response.add_filesystem(fs);
    response.add_node(node);
    return lengthFramed(fbb, response.Finish().Union(), "NSER");
}

// A secret is found by its authentication bytes when they are sent, and otherwise by the node id.
// The answer holds its file system and its whole subtree.
Bytes LoopbackCloudService::answerOpenSecret(const ApiMessage& message) {
    std::lock_guard lock(mutex_);
    const auto* request = rootOf<OpenSecretMessage>(message);
    flatbuffers::FlatBufferBuilder fbb;
    std::uint64_t rootId = request->node();
    if (request->auth() != nullptr) {
        auto found = secrets_.find(*optionalBytesOf(request->auth()));
        // An unknown auth value gives 0 and so kNotFound, even when a node id was also sent.
        rootId = found == secrets_.end() ? 0 : found->second;
    }
    if (rootId == 0 || !nodes_.count(rootId)) {
        OpenSecretResponseBuilder response(fbb);
        response.add_error(kNotFound);
        return lengthFramed(fbb, response.Finish().Union(), "OSER");
    }
    const auto fs = writeFilesystem(fbb, filesystems_.at(nodes_.at(rootId).filesystem));
    NodeOffsets nodes;
    for (std::uint64_t id : subtree(rootId)) nodes.push_back(writeNode(fbb, nodes_.at(id)));
    const auto vector = fbb.CreateVector(nodes);
    OpenSecretResponseBuilder response(fbb);
    response.add_filesystem(fs);
    response.add_nodes(vector);
    return lengthFramed(fbb, response.Finish().Union(), "OSER");
}

// Finds the secret by its root id, moves it to the new authentication bytes and replaces its file
// system's key. The old auth value then finds nothing.
Bytes LoopbackCloudService::answerUpdateSecret(const ApiMessage& message) {
    std::lock_guard lock(mutex_);
    const auto* request = rootOf<UpdateSecretMessage>(message);
    flatbuffers::FlatBufferBuilder fbb;
    auto found = std::find_if(secrets_.begin(), secrets_.end(),
                              [&](const auto& entry) { return entry.second == request->node(); });
    if (found == secrets_.end()) {
        UpdateSecretResponseBuilder response(fbb);
        response.add_error(kNotFound);
        return lengthFramed(fbb, response.Finish().Union(), "USER");
    }
    const std::uint64_t root = found->second;
    secrets_.erase(found);
    secrets_[*optionalBytesOf(request->newAuth())] = root;
    filesystems_.at(nodes_.at(root).filesystem).nodekey = optionalBytesOf(request->newSecretKey());
    UpdateSecretResponseBuilder response(fbb);
    return lengthFramed(fbb, response.Finish().Union(), "USER");
}


// A file is found by the fingerprint bytes it was sent with (keyed on the client, so equal
// content gives equal bytes) and, when asked, its size; the answer leads from its root down.
Bytes LoopbackCloudService::answerGetNodeByFingerprint(const ApiMessage& message) {
    std::lock_guard lock(mutex_);
    const auto* request = rootOf<GetNodeByFingerprintMessage>(message);
    const OptionalBytes wanted = optionalBytesOf(request->fingerprint());
    flatbuffers::FlatBufferBuilder fbb;
    // The first node in id order with these bytes (and the size, when asked).
    auto found = nodes_.end();
    // Index entries whose node is gone or no longer has these bytes are erased on the way.
    auto filed = wanted ? byFingerprint_.find(*wanted) : byFingerprint_.end();
    if (filed != byFingerprint_.end()) {
        for (auto id = filed->second.begin(); id != filed->second.end();) {
            auto node = nodes_.find(*id);
            if (node == nodes_.end() || node->second.fingerprint != wanted) {
                id = filed->second.erase(id);  // deleted or changed since it was filed
                continue;
            }
            // A requested size of 0 matches any size.
            if (request->size() == 0 || node->second.size == request->size()) {
                found = node;
                break;
            }
            ++id;
        }
    }
    // A test override set through `answerFingerprintsWith` replaces whatever the lookup found.
    if (fingerprintAnswer_ != 0) found = nodes_.find(fingerprintAnswer_);
    if (found == nodes_.end()) {
        GetNodeByFingerprintResponseBuilder response(fbb);
        response.add_error(kNotFound);
        return lengthFramed(fbb, response.Finish().Union(), "GNFR");
    }
    // Collects the node and its ancestors up to the first parent that is not stored, then writes
    // them in reverse, so the root comes first.
    std::vector<std::uint64_t> line{found->first};
    while (nodes_.count(nodes_.at(line.back()).parent)) line.push_back(nodes_.at(line.back()).parent);
    NodeOffsets nodes;
    for (auto id = line.rbegin(); id != line.rend(); ++id) nodes.push_back(writeNode(fbb, nodes_.at(*id)));
    const auto nodeVector = fbb.CreateVector(nodes);
    GetNodeByFingerprintResponseBuilder response(fbb);
    response.add_nodes(nodeVector);
    return lengthFramed(fbb, response.Finish().Union(), "GNFR");
}

void LoopbackCloudService::acceptParentLoops(bool accept) {
    std::lock_guard lock(mutex_);
    acceptParentLoops_ = accept;
}

// Replaces any node with the same handle. The fingerprint index only grows, and readers check that
// each node still holds the bytes it was filed under.
void LoopbackCloudService::storeNode(const Node& node) {
    nodes_[node.handle] = node;
    indexFingerprint(node);
}

// Caller holds `mutex_`. The node is added to its fingerprint's set, and the id stays filed under
// old bytes.
void LoopbackCloudService::indexFingerprint(const Node& node) {
    if (node.fingerprint) byFingerprint_[*node.fingerprint].insert(node.handle);
}

// While `id` is non-zero, each fingerprint lookup answers with that node; an id that is not stored
// makes each lookup answer kNotFound, and 0 turns the override off.
void LoopbackCloudService::answerFingerprintsWith(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    fingerprintAnswer_ = id;
}

}  // namespace velmora::test
