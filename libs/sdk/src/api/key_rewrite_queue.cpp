/*
 * Re-encrypts the queued nodes as one chain of cache callbacks. rewrite() moves the queue into a
 * shared pending set, so ids queued while the chain runs wait for a later round. rewriteNext()
 * takes the smallest pending id, fetches that node and encrypts it, erases the id, and calls
 * itself again from the callback until the set is empty. It then sends everything collected in one
 * call. Every step shares the pending set and the result list, and each callback is wrapped by the
 * lifetime guard, so clear() or the queue's end stops the chain.
 */
#include "api/key_rewrite_queue.h"

#include <utility>

#include "cloud/cloud.h"
#include "velmora/log_site.h"

namespace velmora {

KeyRewriteQueue::KeyRewriteQueue(Cloud& cloud, Send send)
    : cloud_(cloud), send_(std::move(send)) {}

void KeyRewriteQueue::rewrite() {
    if (queued_.empty()) {
        return;
    }
    auto pending = std::make_shared<std::set<std::uint64_t>>(std::move(queued_));
    // A moved-from set is valid but unspecified; clearing it leaves the queue surely empty for the
    // next round.
    queued_.clear();
    logAt("velmora::KeyRewriteQueue::rewrite", spdlog::level::debug,
          "{} nodes queued for rewrite", pending->size());
    rewriteNext(pending, std::make_shared<EncryptedNodes>(), false);
}

void KeyRewriteQueue::rewriteNext(Pending pending, std::shared_ptr<EncryptedNodes> results,
                                  bool lastWasEncryption) {
    if (pending->empty()) {
        if (results->empty()) {
            // The flag reflects only the final step: with {3, 7}, a failed encryption of 3
            // followed by a missing 7 logs at debug level.
            if (lastWasEncryption) {
                logAt("velmora::KeyRewriteQueue::rewriteNext", spdlog::level::err,
                      "Unable to rewrite any node");
            } else {
                logAt("velmora::KeyRewriteQueue::rewriteNext", spdlog::level::debug,
                      "There isn't any node to rewrite");
            }
            return;
        }
        logAt("velmora::KeyRewriteQueue::rewriteNext", spdlog::level::debug,
              "Rewritting keys for {} nodes", results->size());
        // Results is non-empty here, so the sender never receives an empty list.
        send_(std::make_shared<EncryptedNodes>(std::move(*results)));
        return;
    }
    // std::set is ordered, so this is the smallest id still pending.
    const std::uint64_t id = *pending->begin();
    cloud_.getNodeById(id, lifetime_.wrap([this, id, pending,
                                           results](std::shared_ptr<MutableNodeData> node) {
        if (!node) {
            pending->erase(id);
            rewriteNext(pending, results, false);
            return;
        }
        auto store = [this, id, pending, results](std::shared_ptr<EncryptedNodeData> encrypted) {
            if (encrypted) {
                results->push_back(std::move(encrypted));
            } else {
                logAt("velmora::KeyRewriteQueue::rewriteNext", spdlog::level::err,
                      "Encryption of node {} has failed", id);
            }
            // The id is erased whether or not encryption succeeded, so a failing node cannot stall
            // the chain.
            pending->erase(id);
            rewriteNext(pending, results, true);
        };
        cloud_.encryptNode(node, lifetime_.wrap(std::move(store)));
    }));
}

}  // namespace velmora
