// What the server answers, put into the cache: received nodes decrypted and stored, moves and
// metadata changes.

#include "cloud/cloud.h"
#include "database/encrypted_node_data.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {


}  // namespace

// Wraps the node in a one-entry list and runs it through the batch path without a maker, so the
// result list has exactly one entry. The callback gets that entry, which is null when the node's
// parent was unknown and the node was left out. Unlike addNodes, nothing here logs left-out nodes
// or purges memory.
void Cloud::addNode(std::shared_ptr<EncryptedNodeData> node, NodeDone done) {
    assertOnLoop();
    auto one = std::make_shared<EncryptedNodeList>(1, std::move(node));
    storeReceivedNodes(std::move(one), nullptr, [done](std::shared_ptr<NodeList> added) {
        if (done) {
            done(std::move(added->front()));
        }
    });
}

void Cloud::addNodes(std::shared_ptr<EncryptedNodeList> nodes, NodeListDone done) {
    assertOnLoop();
    // A null list counts as zero nodes.
    const std::size_t count = nodes ? nodes->size() : 0;
    logAt("velmora::Cloud::addNodes", spdlog::level::info, "Adding {} nodes", count);
    // The early answer is needed: with no nodes, the batch's start loop never runs and nothing
    // reaches the store step that calls done, so the caller would never hear back.
    if (count == 0) {
        deliver(done, std::make_shared<NodeList>());
        return;
    }
    // The lambda holds `nodes` so finishAddedNodes can read the ids. The result has one entry per
    // input node, in input order, with null where a node was left out. Those nulls are dropped
    // before the caller sees the list. For example, three nodes with the second orphaned give [a,
    // null, c], and the caller gets [a, c].
    storeReceivedNodes(nodes, nullptr, [this, nodes, done](std::shared_ptr<NodeList> result) {
        finishAddedNodes(*nodes, result.get());
        auto kept = std::make_shared<NodeList>();
        kept->reserve(result->size());
        for (auto& node : *result) {
            if (node) {
                kept->push_back(std::move(node));
            }
        }
        if (done) {
            done(kept);
        }
    });
}

// The batch asks `make` for each node only when its turn to start comes, and drops it once stored.
// No result list is kept, so done carries no nodes.
void Cloud::takeNodes(std::size_t count, NodeMaker make, Done done) {
    assertOnLoop();
    logAt("velmora::Cloud::takeNodes", spdlog::level::info, "Adding {} nodes", count);
    // Same reason as in addNodes: a batch of zero nodes would never finish.
    if (count == 0) {
        deliver(done);
        return;
    }
    // The list stays to the end, one empty slot per node but for the nodes left out.
    auto nodes = std::make_shared<EncryptedNodeList>(count);
    // Here the result is null, so finishAddedNodes treats the slots still filled in `nodes` as the
    // left-out nodes: stored slots were reset by the batch.
    storeReceivedNodes(nodes, std::move(make), [this, nodes, done](std::shared_ptr<NodeList>) {
        finishAddedNodes(*nodes, nullptr);
        if (done) {
            done();
        }
    });
}

// The maker moves each node out of the caller's list into the batch's own list, leaving the
// caller's slots empty. A null list gives a count of zero and an immediate answer.
void Cloud::takeNodes(std::shared_ptr<EncryptedNodeList> nodes, Done done) {
    const std::size_t count = nodes ? nodes->size() : 0;
    takeNodes(
        count, [nodes](std::size_t index) { return std::move((*nodes)[index]); },
        std::move(done));
}

// `result` is the batch's list (null where a node was left out); without it, the nodes still
// in `nodes` are the ones left out.
void Cloud::finishAddedNodes(const EncryptedNodeList& nodes, const NodeList* result) {
    logAt("velmora::Cloud::finishAddedNodes", spdlog::level::info, "Addition of {} nodes finished",
          nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // For example, with a result the test is result[i] == null. Without one it is nodes[i] !=
        // null, because only left-out nodes keep their slot.
        const bool leftOut = result != nullptr ? (*result)[i] == nullptr : nodes[i] != nullptr;
        if (leftOut) {
            logAt("velmora::Cloud::finishAddedNodes", spdlog::level::debug,
                  "Removing unknown node from addNodes result {}", nodes[i]->getId());
        }
    }
    // This only drops nodes from memory. purgeNodes itself returns early without a cache file, or
    // while the file lags behind memory.
    purgeNodes();
}

void Cloud::moveNode(std::uint64_t id, std::uint64_t parentId, std::uint64_t filesystemId,
                     NodeDone done) {
    assertOnLoop();
    // A missing node and a root both answer null: roots are never moved.
    getNodeById(id, [this, id, parentId, filesystemId, done](NodePtr node) {
        if (!node || node->isRoot()) {
            logAt("velmora::Cloud::moveNode", spdlog::level::debug,
                  "[cloud] Node not found in moveNode {}", id);
            if (done) {
                done(nullptr);
            }
            return;
        }
        // A move changes no key: the copy keeps the clear node key.
        auto moved = std::make_shared<MutableNodeData>(*node);
        moved->setParent(parentId);
        moved->setFilesystem(filesystemId);
        updateNode(std::move(moved), done);
    });
}

void Cloud::changeNodeMetadata(std::uint64_t id, const std::uint8_t* data, std::size_t size,
                               NodeDone done) {
    assertOnLoop();
    // A null pointer yields empty metadata whatever `size` says. The bytes are copied now because
    // the lookup answers later and the lambda must not read the caller's buffer then.
    auto metadata = std::make_shared<const Bytes>(data, data + (data != nullptr ? size : 0));
    getNodeById(id, [this, id, metadata, done](NodePtr node) {
        if (!node) {
            logAt("velmora::Cloud::changeNodeMetadata", spdlog::level::debug,
                  "[cloud] Node not found in changeNodeMetadata {}", id);
            if (done) {
                done(nullptr);
            }
            return;
        }
        auto changed = std::make_shared<MutableNodeData>(*node);
        changed->setMetadata(metadata->data(), metadata->size());
        updateNode(std::move(changed), done);
    });
}

}  // namespace velmora
