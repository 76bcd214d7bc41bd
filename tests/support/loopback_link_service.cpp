/*
 * Simulates a cloud service's share links on top of a LoopbackCloudService. The constructor
 * registers the "CRLM", "LILM" and "LOLM" handlers on the cloud's endpoint, and listingScope and
 * download are hooks for batches that concern links. Once a message concerns links, each handler
 * and hook takes the one mutex and calls take before any other check. That counts the message and
 * lets a scripted refusal win over every real error. Public and new-record handles live in links_,
 * and sessions live in sessions_ keyed by their Base64 text. A login adds a session, and a logout
 * removes it and then makes or withdraws the node's public handle.
 */
#include "support/loopback_link_service.h"

#include <algorithm>
#include <set>
#include <utility>

#include "CreateLinkMessage_generated.h"
#include "CreateLinkResponse_generated.h"
#include "LoginLinkMessage_generated.h"
#include "LoginLinkResponse_generated.h"
#include "LogoutLinkMessage_generated.h"
#include "LogoutLinkResponse_generated.h"
#include "crypto/cryptopp_base64.h"
#include "support/loopback_cloud_service.h"
#include "support/response_framing.h"

namespace velmora::test {
namespace {

using Bytes = LoopbackLinkService::Bytes;

// Node type codes as the cloud's nodes carry them; only the six named here pass linkable.
constexpr std::int8_t kRegisterRoot = 3;
constexpr std::int8_t kFile = 20;
constexpr std::int8_t kFolder = 21;
constexpr std::int8_t kInbox = 43;
constexpr std::int8_t kRecord = 44;
constexpr std::int8_t kLinkRoot = 45;
// Length in bytes of every public handle, new-record handle and session drawn by freshBytes.
constexpr std::size_t kHandleSize = 16;

bool linkable(std::int8_t type) {
    return type == kFile || type == kFolder || type == kLinkRoot || type == kInbox ||
           type == kRegisterRoot || type == kRecord;
}

// For these types answerLoginLink files a record under the node and opens the session on it, and
// logins and downloads by handle also answer the account's public key.
bool takesRecords(std::int8_t type) { return type == kInbox || type == kRegisterRoot; }

}  // namespace

LoopbackLinkService::LoopbackLinkService(LoopbackCloudService& cloud) : cloud_(cloud) {
    // The handlers capture this, so the object must outlive any dispatch by cloud_'s endpoint.
    cloud_.endpoint.handle("CRLM", [this](const ApiMessage& m) { return answerCreateLink(m); });
    cloud_.endpoint.handle("LILM", [this](const ApiMessage& m) { return answerLoginLink(m); });
    cloud_.endpoint.handle("LOLM", [this](const ApiMessage& m) { return answerLogoutLink(m); });
}

void LoopbackLinkService::refuseNext(const std::string& identifier, std::int32_t error) {
    std::lock_guard lock(mutex_);
    // Refusals queue per identifier in order: two calls refuse the next two messages of that
    // identifier, one each.
    refusals_[identifier].push_back(error);
}

void LoopbackLinkService::omitNextSession() {
    std::lock_guard lock(mutex_);
    // Only a login that passes every error check clears this flag, so a refused login leaves it
    // set for the next one.
    omitSession_ = true;
}

void LoopbackLinkService::setPublicKey(Bytes key) {
    std::lock_guard lock(mutex_);
    publicKey_ = std::move(key);
}

void LoopbackLinkService::setTarget(std::uint64_t node, std::string target) {
    std::lock_guard lock(mutex_);
    targets_[node] = std::move(target);
}

Bytes LoopbackLinkService::createLink(std::uint64_t node) {
    std::lock_guard lock(mutex_);
    // A node that already has a public handle gets the same bytes back; new-record handles do not
    // count here.
    if (const Link* link = linkOfNode(node)) return link->handle;
    links_.push_back(Link{freshBytes(), node, {}});
    return links_.back().handle;
}

std::vector<LoopbackLinkService::Link> LoopbackLinkService::links() const {
    std::lock_guard lock(mutex_);
    // The copies get their target from targets_ at call time; the stored links keep an empty
    // target.
    std::vector<Link> list = links_;
    for (Link& link : list) {
        if (auto target = targets_.find(link.node); target != targets_.end()) link.target = target->second;
    }
    return list;
}

std::vector<LoopbackLinkService::LinkSession> LoopbackLinkService::sessions() const {
    std::lock_guard lock(mutex_);
    std::vector<LinkSession> list;
    // The list follows the map's order by session text, not the order of logins.
    for (const auto& [text, session] : sessions_) list.push_back(session);
    return list;
}

std::size_t LoopbackLinkService::answered(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    auto found = answered_.find(identifier);
    return found == answered_.end() ? 0 : found->second;
}

bool LoopbackLinkService::isLinkQuery(const std::string& query) { return !queryValue(query, "link").empty(); }

std::int32_t LoopbackLinkService::take(const std::string& identifier) {
    ++answered_[identifier];
    auto queue = refusals_.find(identifier);
    // With no queue, or an empty one, the message passes; 0 is the no-error value every caller
    // tests.
    if (queue == refusals_.end() || queue->second.empty()) return 0;
    const std::int32_t error = queue->second.front();
    queue->second.pop_front();
    return error;
}

Bytes LoopbackLinkService::freshBytes() {
    Bytes bytes(kHandleSize);
    std::uniform_int_distribution<int> byte(0, 255);
    // Each byte comes from the mt19937_64 seeded once from std::random_device, so handles differ
    // between runs.
    for (auto& value : bytes) value = static_cast<std::uint8_t>(byte(random_));
    return bytes;
}

const LoopbackLinkService::Link* LoopbackLinkService::linkOfNode(std::uint64_t node) const {
    auto found = std::find_if(links_.begin(), links_.end(),
                              [&](const Link& link) { return link.node == node && !link.newRecord; });
    return found == links_.end() ? nullptr : &*found;
}

const LoopbackLinkService::Link* LoopbackLinkService::linkOfHandle(const Bytes& handle) const {
    auto found =
        std::find_if(links_.begin(), links_.end(), [&](const Link& link) { return link.handle == handle; });
    return found == links_.end() ? nullptr : &*found;
}

const LoopbackLinkService::LinkSession* LoopbackLinkService::sessionOfQuery(const std::string& query) const {
    // The pointer points into sessions_ and stays valid only while the mutex is held and the entry
    // is not erased.
    auto found = sessions_.find(queryValue(query, "link"));
    return found == sessions_.end() ? nullptr : &found->second;
}

bool LoopbackLinkService::isWithin(std::uint64_t node, std::uint64_t root) const {
    // Up the parents one lookup at a time: a download's check costs the node's depth, not the
    // account's size. A parent loop (a faulty service's) ends the walk when it comes round.
    std::set<std::uint64_t> passed;
    // Example: node 7 under node 5, with root 5. Node 7 is recorded and the walk moves to 5, which
    // matches, so the result is true. With another root, the walk goes on until cloud_.node finds
    // nothing or a node repeats, and then the result is false.
    for (auto found = cloud_.node(node); found && passed.insert(node).second; found = cloud_.node(node)) {
        if (node == root) return true;
        node = found->parent;
    }
    return false;
}

std::vector<std::uint8_t> LoopbackLinkService::answerCreateLink(const ApiMessage& message) {
    const auto* request = messageRoot<CreateLinkMessage>(message);
    std::lock_guard lock(mutex_);
    // take runs first, so a scripted refusal is counted and answered even for a bad session or an
    // unknown node.
    std::int32_t error = take("CRLM");
    const auto node = cloud_.node(request->node());
    // The checks run in order and the first failure decides the error. Node is read only while
    // error is still 0, so an unknown node is never dereferenced.
    if (error == 0 && !cloud_.knowsSession(message.query)) error = kSessionNotValid;
    if (error == 0 && !node) error = kNotFound;
    if (error == 0 && !linkable(node->type)) error = kWrongParameters;
    if (error != 0) return ApiEndpoint::errorResponse("CRLR", error);
    flatbuffers::FlatBufferBuilder fbb;
    if (request->delete_() != 0) {
        // Delete removes every link of the node, new-record handles included, and answers an empty
        // response even when there was none.
        std::erase_if(links_, [&](const Link& link) { return link.node == node->handle; });
        CreateLinkResponseBuilder response(fbb);
        return lengthFramed(fbb, response.Finish().Union(), "CRLR");
    }
    // An existing public handle is reused, so repeated "CRLM" messages for a node answer the same
    // bytes.
    if (linkOfNode(node->handle) == nullptr) links_.push_back(Link{freshBytes(), node->handle, {}});
    // The link is looked up again because push_back may have reallocated links_. The vector is
    // built before the response builder starts its table, as flatbuffers requires.
    const auto handle = fbb.CreateVector(linkOfNode(node->handle)->handle);
    CreateLinkResponseBuilder response(fbb);
    response.add_pubhandle(handle);
    return lengthFramed(fbb, response.Finish().Union(), "CRLR");
}

std::vector<std::uint8_t> LoopbackLinkService::answerLoginLink(const ApiMessage& message) {
    const auto* request = messageRoot<LoginLinkMessage>(message);
    std::lock_guard lock(mutex_);
    std::int32_t error = take("LILM");
    // When no link matches, linked is empty, and the kNotFound check stops the handler before
    // linked is dereferenced.
    const Link* link = linkOfHandle(bytesOf(request->auth()));
    const auto linked = link != nullptr ? cloud_.node(link->node) : std::nullopt;
    if (error == 0 && !linked) error = kNotFound;
    // A login through an inbox files a new record into it: without one it means nothing.
    if (error == 0 && takesRecords(linked->type) && request->attributes() == nullptr) error = kWrongParameters;
    if (error != 0) return ApiEndpoint::errorResponse("LILR", error);
    // The answer shows the session's node: the link's node, or the record an inbox login filed
    // (whose attributes open with the record's key, the key the filing client holds).
    LoopbackCloudService::Node node = *linked;
    std::uint64_t sessionNode = node.handle;
    // The session bytes are drawn before filing so that they can double as the record's new-record
    // handle.
    const Bytes session = freshBytes();
    if (takesRecords(linked->type)) {
        LoopbackCloudService::Node record;
        record.parent = linked->handle;
        record.type = kRecord;
        record.crypto = request->crypto();
        record.filesystem = linked->filesystem;
        record.childkey = bytesOf(request->shareKey());
        record.attributes = bytesOf(request->attributes());
        // addServiceNode assigns the record's handle, which the copy then takes from its return
        // value.
        record.handle = cloud_.addServiceNode(record);
        // A later login with these bytes reaches a node of type kRecord, which takesRecords
        // rejects, so no second record is filed.
        links_.push_back(Link{session, record.handle, {}, true});
        sessionNode = record.handle;
        // The answer carries the record's crypto and attributes. Node.handle stays the inbox's, so
        // the target looked up below is the inbox's.
        node.crypto = record.crypto;
        node.attributes = record.attributes;
    }
    // The session is keyed by the URL-safe Base64 text of its bytes, the form the client sends
    // after "link=".
    const std::string text = CryptoppBase64().encodeUrlSafeText(session.data(), session.size());
    sessions_[text] = LinkSession{text, sessionNode};
    flatbuffers::FlatBufferBuilder fbb;
    const auto sessionBytes = fbb.CreateVector(session);
    // Absent parts stay offset 0. Every string and vector is created before
    // LoginLinkResponseBuilder starts, because flatbuffers cannot nest them in an open table.
    const auto attributes = node.attributes ? fbb.CreateVector(*node.attributes) : 0;
    const auto targetOf = targets_.find(node.handle);
    const auto target = targetOf != targets_.end() ? fbb.CreateString(targetOf->second) : 0;
    // The key goes only with inbox or register logins, and only when setPublicKey gave a nonempty
    // one.
    const bool withKey = takesRecords(linked->type) && !publicKey_.empty();
    const auto publicKey = withKey ? fbb.CreateVector(publicKey_) : 0;
    LoginLinkResponseBuilder response(fbb);
    // std::exchange clears the flag as it reads it, so exactly one successful login omits its
    // session, which stays stored and usable.
    if (!std::exchange(omitSession_, false)) response.add_session(sessionBytes);
    response.add_crypto(node.crypto);
    if (node.attributes) response.add_attributes(attributes);
    if (!target.IsNull()) response.add_target(target);
    if (withKey) response.add_publicKey(publicKey);
    return lengthFramed(fbb, response.Finish().Union(), "LILR");
}

std::vector<std::uint8_t> LoopbackLinkService::answerLogoutLink(const ApiMessage& message) {
    const auto* request = messageRoot<LogoutLinkMessage>(message);
    std::lock_guard lock(mutex_);
    std::int32_t error = take("LOLM");
    // The session comes from the batch query's link value, not from the message body.
    const LinkSession* session = sessionOfQuery(message.query);
    if (error == 0 && session == nullptr) error = kSessionNotValid;
    if (error != 0) return ApiEndpoint::errorResponse("LOLR", error);
    // The node is copied first because session points into sessions_ and dangles after the erase.
    const std::uint64_t node = session->node;
    sessions_.erase(session->text);
    flatbuffers::FlatBufferBuilder fbb;
    if (request->delete_() != 0) {
        // Removing every link of the node, new-record handles included, means the filing bytes no
        // longer reach a filed record either.
        std::erase_if(links_, [&](const Link& link) { return link.node == node; });
        LogoutLinkResponseBuilder response(fbb);
        return lengthFramed(fbb, response.Finish().Union(), "LOLR");
    }
    // The session's node is shared by its public handle from now on (a record filed through an
    // inbox so far had only its new-record handle, the session's bytes, which stay private).
    if (linkOfNode(node) == nullptr) links_.push_back(Link{freshBytes(), node, {}});
    // The link is looked up again because the push_back above may have reallocated links_.
    const Link* link = linkOfNode(node);
    const auto handle = fbb.CreateVector(link->handle);
    LogoutLinkResponseBuilder response(fbb);
    response.add_pubhandle(handle);
    return lengthFramed(fbb, response.Finish().Union(), "LOLR");
}

LoopbackLinkService::ListingScope LoopbackLinkService::listingScope(const std::string& query) {
    // A non-link query returns the default scope without locking or counting a "GENM".
    if (!isLinkQuery(query)) return {};
    std::lock_guard lock(mutex_);
    ListingScope scope;
    scope.linked = true;
    scope.error = take("GENM");
    const LinkSession* session = sessionOfQuery(query);
    if (scope.error == 0 && session == nullptr) scope.error = kSessionNotValid;
    // The root is the session's node: the filed record for inbox or register logins, and otherwise
    // the linked node.
    if (scope.error == 0) scope.root = session->node;
    return scope;
}

LoopbackLinkService::LinkDownload LoopbackLinkService::download(const DownloadMessage& request,
                                                                const std::string& query) {
    const std::string named = request.session() != nullptr ? request.session()->str() : std::string();
    const bool byHandle = request.publicNode() != nullptr;
    // Only a message that names a public node or a session, or that comes in a link batch, is
    // handled here; otherwise nothing is counted.
    if (!byHandle && named.empty() && !isLinkQuery(query)) return {};
    std::lock_guard lock(mutex_);
    LinkDownload answer;
    answer.throughLink = true;
    answer.error = take("DOWM");
    if (answer.error != 0) return answer;
    if (byHandle) {
        // New-record handles are accepted here as well.
        const Link* link = linkOfHandle(bytesOf(request.publicNode()));
        if (link == nullptr) {
            answer.error = kNotFound;
            return answer;
        }
        const auto node = cloud_.node(link->node);
        answer.node = link->node;
        if (auto target = targets_.find(link->node); target != targets_.end()) answer.target = target->second;
        // A node missing from the cloud still answers its id, but without the public key.
        if (node && takesRecords(node->type)) answer.publicKey = publicKey_;
        return answer;
    }
    // A session named in the message takes precedence over the batch's link query.
    const auto session = sessions_.find(named.empty() ? queryValue(query, "link") : named);
    if (session == sessions_.end()) {
        answer.error = kSessionNotValid;
    } else if (!isWithin(request.privateNode(), session->second.node)) {
        answer.error = kNotFound;
    } else {
        answer.node = request.privateNode();
    }
    return answer;
}

}  // namespace velmora::test
