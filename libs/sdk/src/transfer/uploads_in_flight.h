#pragma once
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {

class MutableNodeData;
class TaskManager;

// The contents that the uploads of one transfer manager are storing (or reusing) right now, so
// that one client never stores one content twice at once. Two uploads of one content that both
// start before either has a node miss the cache and the service's fingerprint lookup alike;
// stored twice, the content would sit under two random keys, and a later copy of one of the
// nodes, which names its data by the content's fingerprint, could be served the other's bytes.
// So the first upload of a content holds it, and every other upload of that content waits for
// the holder's end and then reuses the node it made.
//
// Threads: SDK loop only. Owned by the transfer manager; outlives its processors.
class UploadsInFlight {
public:
    // What makes two uploads one content: the full hash and the size, or, for a file hashed
    // sparsely, the sparse hash, the size and the modification time.
    struct Content {
        bool full = true;
        std::vector<std::uint8_t> hash;
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        auto operator<=>(const Content&) const = default;
    };
    // Hears the holder's end: the node it made, or null when it ended without one (failed,
    // cancelled, retrying), in which case the waiter goes on by itself.
    using Ended = std::function<void(std::shared_ptr<MutableNodeData> node)>;
    // Names one wait; 0 names none.
    using Ticket = std::uint64_t;

    // `loop` hears the ends (null: they run inline, for tests without a loop).
    explicit UploadsInFlight(TaskManager* loop) : loop_(loop) {}
    UploadsInFlight(const UploadsInFlight&) = delete;
    UploadsInFlight& operator=(const UploadsInFlight&) = delete;

    // No upload holds `content`: the caller holds it now, until it calls end (0 returned).
    // Otherwise the caller waits: `ended` is posted once the holder ends, unless the wait is
    // withdrawn first; its ticket is returned.
    Ticket claim(const Content& content, Ended ended);
    // The holder of `content` ended, with the node it made or reused (null: none). Every
    // waiter hears it, posted; the content is free again.
    void end(const Content& content, std::shared_ptr<MutableNodeData> node);
    // The wait `ticket` ends without hearing anything (its upload was cancelled or detached).
    void withdraw(Ticket ticket);

private:
    TaskManager* const loop_;
    // The waits on each held content, in the order they came.
    std::map<Content, std::vector<std::pair<Ticket, Ended>>> holders_;
    Ticket lastTicket_ = 0;
};

}  // namespace velmora
