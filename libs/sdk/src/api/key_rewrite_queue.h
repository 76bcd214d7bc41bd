#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "loop/lifetime_guard.h"

namespace velmora {

class Cloud;
class EncryptedNodeData;

// The nodes whose keys the next status round trip rewrites: node changes queue them, the
// answers that store them take them out again, and after each status answer rewrite() wraps
// the keys of those still queued anew for their parents and hands them over in one list.
//
// Threads: every operation on the SDK loop, where the cache's answers come back. The cache
// outlives the queue's work: an answer that comes after the queue has gone does nothing.
class KeyRewriteQueue {
public:
    using EncryptedNodes = std::vector<std::shared_ptr<EncryptedNodeData>>;
    // Receives the re-encrypted nodes (never an empty list) to send in one rewrite request.
    using Send = std::function<void(std::shared_ptr<EncryptedNodes> nodes)>;

    // `cloud` is not owned.
    KeyRewriteQueue(Cloud& cloud, Send send);
    KeyRewriteQueue(const KeyRewriteQueue&) = delete;
    KeyRewriteQueue& operator=(const KeyRewriteQueue&) = delete;

    void queue(std::uint64_t nodeId) { queued_.insert(nodeId); }
    void dequeue(std::uint64_t nodeId) { queued_.erase(nodeId); }
    // A new session or the end of one: nothing is rewritten for the old one. A rewrite already
    // under way (fetching, encrypting) ends too, since its steps' answers would otherwise send
    // the old session's keys after it ended, or under the next login.
    void clear() {
        queued_.clear();
        lifetime_.renew();
    }

    // Takes every queued id out of the queue and re-encrypts those nodes, smallest id first,
    // one at a time; a node the cache no longer holds is skipped, one that fails to encrypt is
    // logged and left out (and not queued again). Nothing queued: nothing is logged or sent.
    void rewrite();

private:
    using Pending = std::shared_ptr<std::set<std::uint64_t>>;
    void rewriteNext(Pending pending, std::shared_ptr<EncryptedNodes> results,
                     bool lastWasEncryption);

    Cloud& cloud_;
    const Send send_;
    std::set<std::uint64_t> queued_;
    // Last: the cache's answers that come after the queue, or after clear(), do nothing.
    LifetimeGuard lifetime_;
};

}  // namespace velmora
