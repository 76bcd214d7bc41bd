#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DownloadMessage_generated.h"
#include "support/api_endpoint.h"

namespace velmora::test {

class LoopbackCloudService;

// The share-link side of the loopback cloud: public handles of nodes and the link sessions
// opened through them. Like a real service it never decrypts what clients send: it keeps the
// bytes it got and answers them back.
//
// - "CRLM" (account session): gives a node (file, folder, inbox, the electronic register) a
//   public handle of 16 random bytes (22 URL-safe Base64 characters); a node keeps its handle
//   until a message with `delete` withdraws it.
// - "LILM": `auth` is a public handle. The answer opens a link session (16 random bytes; the
//   client sends their URL-safe Base64 text as "link=<text>") and carries the handle's node's
//   crypto scheme and attributes, the target text set for that node and, for an inbox or the
//   register, the account's public key. An inbox (or register) login must carry a new record
//   (`crypto`, `shareKey`, `attributes`): the record is stored under the inbox, the share key
//   as its child key (the key wrapped for the inbox's owner), the change goes into the
//   account's log, and the session opens on the record instead of the inbox; the session's
//   bytes become the record's new-record handle (a "new-record" link logs in with them).
// - "LOLM" (link session): ends the session; without `delete` it answers the public handle of
//   the session's node (made when it has none), with `delete` it withdraws that handle.
// - "GENM" in a link session sees only the session's node (answered as a root, parent 0) and
//   its subtree, no file systems (their keys are the account's), account status 0 and no event
//   link: a link session gets no events. So only a tree whose keys derive without a file
//   system key opens in a link session: the share-link copy that CREATE_LINK makes of a
//   folder (a type 45 root starting a file system of its own), not the account's folder.
// - "DOWM" by `publicNode` needs no session; one whose `session` field (or whose batch) names
//   a link session may name only nodes of that session's subtree (loopback_transfer_storage
//   serves the chunks).
//
// Not answered in a link session: node changes (add, rename, delete, move) and events; they
// get "session not valid" or act as for the account.
//
// Threads: handlers run on the service's threads; every method may be called from any thread.
// Lock order: this service's mutex before the cloud's.
class LoopbackLinkService {
public:
    using Bytes = std::vector<std::uint8_t>;

    struct Link {
        Bytes handle;
        std::uint64_t node = 0;
        std::string target;
        // A new-record handle (the bytes of the inbox login that filed the record): it logs in
        // but is not the record's public handle.
        bool newRecord = false;
    };
    struct LinkSession {
        std::string text;  // as the client sends it after "link="
        std::uint64_t node = 0;
    };
    // What a download message names through a link: `throughLink` false leaves the message to
    // the storage's own rules; otherwise `error` (when not 0) refuses it, or `node` is the file.
    struct LinkDownload {
        bool throughLink = false;
        std::int32_t error = 0;
        std::uint64_t node = 0;
        std::string target;
        Bytes publicKey;
    };
    // The scope of a node listing: `linked` false for an account's listing.
    struct ListingScope {
        bool linked = false;
        std::int32_t error = 0;
        std::uint64_t root = 0;
    };

    // Registers "CRLM", "LILM" and "LOLM" on `cloud`'s endpoint; `cloud` must outlive it.
    explicit LoopbackLinkService(LoopbackCloudService& cloud);
    LoopbackLinkService(const LoopbackLinkService&) = delete;
    LoopbackLinkService& operator=(const LoopbackLinkService&) = delete;

    // The next link message of `identifier` ("CRLM", "LILM", "LOLM", "GENM" of a link session,
    // "DOWM" through a link) is answered with `error` instead (one per call, in order).
    void refuseNext(const std::string& identifier, std::int32_t error);
    // The next "LILM" is answered without its session, everything else as usual (a lying answer).
    void omitNextSession();
    // The account's public key, answered with inbox and register links.
    void setPublicKey(Bytes key);
    // The text answered as `target` for the link of `node` (an inbox's or record's name as the
    // service shows it).
    void setTarget(std::uint64_t node, std::string target);
    // Makes a public handle for `node` as "CRLM" would (test fixtures).
    Bytes createLink(std::uint64_t node);

    std::vector<Link> links() const;
    std::vector<LinkSession> sessions() const;
    // The link messages of each identifier answered so far (refused ones included).
    std::size_t answered(const std::string& identifier) const;

    // True when a batch's query is that of a link session ("link=...").
    static bool isLinkQuery(const std::string& query);
    // Hooks of the cloud's listing and the storage's download answers.
    ListingScope listingScope(const std::string& query);
    LinkDownload download(const DownloadMessage& request, const std::string& query);

    // The handlers, for a service that answers these identifiers first (the account service's
    // scripted share links) and passes on what it does not know.
    std::vector<std::uint8_t> answerCreateLink(const ApiMessage& message);
    std::vector<std::uint8_t> answerLoginLink(const ApiMessage& message);
    std::vector<std::uint8_t> answerLogoutLink(const ApiMessage& message);

private:
    // The refusal scripted for `identifier`, 0 when none; counts the message (mutex held).
    std::int32_t take(const std::string& identifier);
    Bytes freshBytes();                                      // mutex held
    const Link* linkOfNode(std::uint64_t node) const;        // mutex held
    const Link* linkOfHandle(const Bytes& handle) const;     // mutex held
    const LinkSession* sessionOfQuery(const std::string& query) const;  // mutex held
    // Whether `node` is `root` or below it.
    bool isWithin(std::uint64_t node, std::uint64_t root) const;

    LoopbackCloudService& cloud_;
    mutable std::mutex mutex_;
    std::mt19937_64 random_{std::random_device{}()};
    std::vector<Link> links_;
    std::map<std::string, LinkSession> sessions_;
    std::map<std::string, std::deque<std::int32_t>> refusals_;
    std::map<std::string, std::size_t> answered_;
    std::map<std::uint64_t, std::string> targets_;
    Bytes publicKey_;
    bool omitSession_ = false;
};

}  // namespace velmora::test
