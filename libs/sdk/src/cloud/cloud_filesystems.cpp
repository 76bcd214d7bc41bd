// File systems and secret folders as the node store sees them: the map of file systems with
// clear keys, the open secret folders, and storing a node that is already decrypted.
#include "cloud/cloud.h"
#include "cloud/cloud_store.h"
#include "database/filesystem_data.h"
#include "database/mutable_node_data.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {

constexpr std::int32_t kFirstNonRootType = 8;

}  // namespace

bool Cloud::isSecret(const NodeData& node) const {
    return getFilesystemType(node.getFilesystem()) == kSecretFilesystemType;
}

std::shared_ptr<FilesystemData> Cloud::getFilesystemData(std::uint64_t id) const {
    assertOnLoop();
    auto found = filesystems_.find(id);
    return found != filesystems_.end() ? found->second : nullptr;
}

std::int32_t Cloud::getFilesystemType(std::uint64_t id) const {
    assertOnLoop();
    auto found = filesystems_.find(id);
    return found != filesystems_.end() ? found->second->getType() : -1;
}

std::uint64_t Cloud::getFilesystem(const NodeData& node, const NodeData* parent) {
    const std::int32_t type = node.getType();
    if (type < kFirstNonRootType || parent == nullptr) {
        return node.getId() << FilesystemData::kRootShift;
    }
    if (type >= kNodeDevice && type <= kNodeInboxLink) {
        return parent->getFilesystem();
    }
    switch (parent->getType()) {
        case kNodeCloudDrive:
        case kNodeRecycleBin:
        case kNodeSecretRoot:
        case kNodeContacts:
        case kNodeFile:
        case kNodeFolder:
            return parent->getFilesystem();
        case kNodeSnapshot:
        case kNodeRecord:
        case kNodeLinkRoot:
            return parent->getId() << FilesystemData::kRootShift;
        default:
            logAt("velmora::Cloud::getFilesystem", spdlog::level::err,
                  "Unexpected filesystem organization : {} -> {}", parent->getType(), type);
            return 0;
    }
}

void Cloud::storeFilesystem(std::shared_ptr<FilesystemData> filesystem, bool persist,
                            BoolDone done) {
    assertOnLoop();
    filesystems_[filesystem->getId()] = filesystem;
    if (!persist || !hasStore()) {
        deliver(done, true);
        return;
    }
    store_->writeFilesystem(std::move(filesystem), std::move(done));
}

void Cloud::removeFilesystem(std::uint64_t id, BoolDone done) {
    assertOnLoop();
    const std::int32_t type = getFilesystemType(id);
    filesystems_.erase(id);
    if (!hasStore() || type == kSecretFilesystemType) {
        deliver(done, true);
        return;
    }
    store_->deleteFilesystem(id, std::move(done));
}

void Cloud::removeFilesystemByNodeId(std::uint64_t nodeId, BoolDone done) {
    assertOnLoop();
    for (const auto& [id, filesystem] : filesystems_) {
        if (filesystem->getRootId() == nodeId) {
            removeFilesystem(id, std::move(done));
            return;
        }
    }
    deliver(done, false);
}

Cloud::NodePtr Cloud::getSecretNode(std::uint64_t id) const {
    assertOnLoop();
    auto found = secrets_.find(id);
    return found != secrets_.end() ? found->second : nullptr;
}

std::shared_ptr<Cloud::NodeList> Cloud::getSecrets() const {
    assertOnLoop();
    auto list = std::make_shared<NodeList>();
    for (const auto& [id, root] : secrets_) {
        list->push_back(root);
    }
    return list;
}

void Cloud::closeSecret(std::uint64_t id, Done done) {
    assertOnLoop();
    if (secrets_.count(id) == 0) {
        deliver(done);
        return;
    }
    // While its file system is known the folder's nodes are in memory only; a root whose file
    // system is unknown was stored, and goes from the file too.
    removeNode(id, [this, id, done] {
        removeFilesystemByNodeId(id, [this, id, done](bool) {
            secrets_.erase(id);
            if (done) {
                done();
            }
        });
    });
}

void Cloud::updateNode(NodePtr node, NodeDone done) {
    assertOnLoop();
    getNodeById(node->getId(), [this, node, done](NodePtr previous) {
        if (node->isRoot()) {
            storeNode(node, std::move(previous), nullptr, done);
            return;
        }
        // The parent is checked before the version held so far leaves memory: a node whose
        // parent is unknown changes nothing.
        getNodeById(node->getParent(), [this, node, previous, done](NodePtr parent) {
            if (!parent) {
                logAt("velmora::Cloud::updateNode", spdlog::level::debug,
                      "[cloud] Parent not found {} node {}", previous ? "updating" : "adding",
                      node->getParent());
                // A folder this device never held leaves the node where it is: only a
                // complete copy of the account can place it.
                if (passOverUnplaced(node->getId(), node->getParent(), node->getFilesystem()) &&
                    previous && previous->getParent() != node->getParent()) {
                    // The node has left its old place for a folder this device removed
                    // already: the service removed the folder with everything in it, so the
                    // copy left behind would never go.
                    logAt("velmora::Cloud::updateNode", spdlog::level::info,
                          "[cloud] Node {} moved into {}, which is not here; removing it",
                          node->getId(), node->getParent());
                    removeSubtree(node->getId(), false, [done] {
                        if (done) {
                            done(nullptr);
                        }
                    });
                    return;
                }
                if (done) {
                    done(nullptr);
                }
                return;
            }
            storeNode(node, previous, std::move(parent), done);
        });
    });
}

void Cloud::storeNode(NodePtr node, NodePtr previous, NodePtr parent, NodeDone done) {
    const std::uint64_t id = node->getId();
    // The parent was looked up before this step and may have come in from the file since:
    // memory's object is the one whose children flag counts.
    if (parent) {
        if (NodePtr live = memory_.find(parent->getId())) {
            parent = std::move(live);
        }
    }
    noteChildChange(node->getParent());
    if (previous && previous->getParent() != node->getParent()) {
        noteChildChange(previous->getParent());
    }
    if (previous) {
        logAt("velmora::Cloud::storeNode", spdlog::level::debug,
              "[cloud] Updating node: {} Type: {}", id, previous->getType());
        if (memory_.erase(id)) {
            logAt("velmora::Cloud::storeNode", spdlog::level::debug,
                  "[cloud] Node to update removed from node map: {}", id);
            logAt("velmora::Cloud::storeNode", spdlog::level::debug,
                  "[cloud] Node to update removed from children map: {}", id);
        }
    } else {
        logAt("velmora::Cloud::storeNode", spdlog::level::debug, "[cloud] Adding node: {} Type: {}",
              id, node->getType());
    }
    // Without a cache file memory is the only copy: every node stays there, and a node's
    // children are all in memory by definition.
    const bool memoryOnly = !hasStore();
    node->setFull(node->isFull() || (previous && previous->isFull()));
    node->setChildrenLoaded(memoryOnly || (previous && previous->childrenLoaded()));
    if (node->isRoot()) {
        node->setDepth(0);
        if (node->getType() == kNodeSecretRoot && previous &&
            std::string_view(node->getName()) == "Invalid name") {
            node->setName(previous->getName());
        }
        fileRoot(node);
        memory_.insert(node);
    } else {
        node->setDepth(parent->getFullDepth() + 1);
        if (memoryOnly || parent->childrenLoaded() || isSecret(*node)) {
            logAt("velmora::Cloud::storeNode", spdlog::level::debug, "Adding node to RAM: {}", id);
            memory_.insert(node);
            logAt("velmora::Cloud::storeNode", spdlog::level::debug,
                  "[cloud] Node to update cached in RAM: {}", id);
        } else {
            logAt("velmora::Cloud::storeNode", spdlog::level::debug,
                  "[cloud] Node to update not cached in RAM: {}", id);
        }
    }
    if (memoryOnly || isSecret(*node)) {
        deliver(done, node);
        return;
    }
    store_->writeNode(node, [node, done](bool) {
        if (done) {
            done(node);
        }
    });
}

}  // namespace velmora
