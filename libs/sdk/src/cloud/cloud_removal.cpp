// Taking nodes out of the cache: the memory purge (memory only) and node removal (memory and
// the file, subtree first).
#include "cloud/cloud.h"
#include "cloud/cloud_store.h"
#include "database/mutable_node_data.h"
#include "velmora/log_site.h"

namespace velmora {

void Cloud::purgeNodes() {
    assertOnLoop();
    // Purged nodes come back from the cache file; without one, or while the file misses a
    // batch that memory holds, they would be lost.
    if (!hasStore() || fileDiverged_) {
        return;
    }
    memory_.purge(purgeAllowance_, [this](const MutableNodeData& node) { return isSecret(node); });
}

void Cloud::removeNode(std::uint64_t id, Done done) {
    assertOnLoop();
    removeSubtree(id, true, std::move(done));
}

void Cloud::removeSubtree(std::uint64_t id, bool named, Done done) {
    if (named) {
        removedHere_[id] = true;
    }
    removeTree(id, std::make_shared<std::unordered_set<std::uint64_t>>(), std::move(done));
}

// `removing` holds the nodes whose removal is under way in this call: meeting one of them
// again below itself closes a parent loop, which is not followed.
void Cloud::removeTree(std::uint64_t id, IdSet removing, Done done) {
    logAt("velmora::Cloud::removeTree", spdlog::level::debug, "[cloud] Removing node: {}", id);
    if (!removing->insert(id).second) {
        logAt("velmora::Cloud::removeTree", spdlog::level::err,
              "[cloud] Loop detected removing node {}", id);
        deliver(done);
        return;
    }
    getNodeById(id, [this, id, removing, done](NodePtr node) {
        if (!node) {
            logAt("velmora::Cloud::removeTree", spdlog::level::debug,
                  "[cloud] Node not found in removeNode {}", id);
            deliver(done);
            return;
        }
        if (node->isRoot() && node->getType() != kNodeSecretRoot) {
            logAt("velmora::Cloud::removeTree", spdlog::level::warn,
                  "[cloud] Trying to delete a root node {}", id);
            deliver(done);
            return;
        }
        if (node->isFile()) {
            removeSelf(node, done);
            return;
        }
        getChildNodes(id, 0, [this, node, removing, done](std::shared_ptr<NodeList> children) {
            if (!children || children->empty()) {
                removeSelf(node, done);
                return;
            }
            logAt("velmora::Cloud::removeTree", spdlog::level::info, "Deleting {} children",
                  children->size());
            removeChildren(children, removing, [this, node, done] {
                logAt("velmora::Cloud::removeTree", spdlog::level::info,
                      "Deletion of child nodes finished");
                removeSelf(node, done);
            });
        });
    });
}

// Removes the children from the last to the first, one after the other.
void Cloud::removeChildren(std::shared_ptr<NodeList> children, IdSet removing, Done done) {
    if (children->empty()) {
        done();
        return;
    }
    const std::uint64_t last = children->back()->getId();
    children->pop_back();
    removeTree(last, removing,
               [this, children, removing, done] { removeChildren(children, removing, done); });
}

void Cloud::removeSelf(const NodePtr& node, Done done) {
    const std::uint64_t id = node->getId();
    removedHere_.emplace(id, false);
    noteChildChange(node->getParent());
    if (memory_.erase(id)) {
        logAt("velmora::Cloud::removeSelf", spdlog::level::debug,
              "[cloud] Node removed from node map: {}", id);
        logAt("velmora::Cloud::removeSelf", spdlog::level::debug,
              "[cloud] Node removed from children map: {}", id);
        if (const std::size_t left = memory_.childCount(id); left != 0) {
            logAt("velmora::Cloud::removeSelf", spdlog::level::err,
                  "Node being removed still has {} children: {}", left, id);
        }
    }
    if (!hasStore() || isSecret(*node)) {
        deliver(done);
        return;
    }
    store_->deleteNode(id, [id, done](bool) {
        logAt("velmora::Cloud::removeSelf", spdlog::level::debug,
              "[cloud] Node removed from database: {}", id);
        if (done) {
            done();
        }
    });
}

}  // namespace velmora
