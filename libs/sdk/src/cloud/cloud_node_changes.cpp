// What the server answers, put into the cache: received nodes decrypted and stored, moves and
// metadata changes; and the encrypted roots that a new account or secret folder sends.
#include <array>

#include "cloud/cloud.h"
#include "cloud/key_wipe.h"
#include "crypto/crypto_manager.h"
#include "database/encrypted_node_data.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {

constexpr std::uint32_t kRootScheme = 0;
constexpr std::size_t kNodeKeyLength = 32;
// The roots of a new account, in the order they are created.
constexpr std::array<std::int32_t, 6> kAccountRootTypes = {
    kNodeCloudDrive, kNodeBackups,       kNodeRecycleBin,
    kNodeElectronicRegister, kNodeSharedFolders, kNodeContacts};

}  // namespace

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
    const std::size_t count = nodes ? nodes->size() : 0;
    logAt("velmora::Cloud::addNodes", spdlog::level::info, "Adding {} nodes", count);
    if (count == 0) {
        deliver(done, std::make_shared<NodeList>());
        return;
    }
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

void Cloud::takeNodes(std::size_t count, NodeMaker make, Done done) {
    assertOnLoop();
    logAt("velmora::Cloud::takeNodes", spdlog::level::info, "Adding {} nodes", count);
    if (count == 0) {
        deliver(done);
        return;
    }
    // The list stays to the end, one empty slot per node but for the nodes left out.
    auto nodes = std::make_shared<EncryptedNodeList>(count);
    storeReceivedNodes(nodes, std::move(make), [this, nodes, done](std::shared_ptr<NodeList>) {
        finishAddedNodes(*nodes, nullptr);
        if (done) {
            done();
        }
    });
}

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
        const bool leftOut = result != nullptr ? (*result)[i] == nullptr : nodes[i] != nullptr;
        if (leftOut) {
            logAt("velmora::Cloud::finishAddedNodes", spdlog::level::debug,
                  "Removing unknown node from addNodes result {}", nodes[i]->getId());
        }
    }
    purgeNodes();
}

void Cloud::moveNode(std::uint64_t id, std::uint64_t parentId, std::uint64_t filesystemId,
                     NodeDone done) {
    assertOnLoop();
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

void Cloud::createRootNode(const Bytes& wrappingKey, std::int32_t type, EncryptedDone done) {
    assertOnLoop();
    auto root = std::make_shared<EncryptedNodeData>();
    root->setType(type);
    root->setScheme(kRootScheme);
    auto wrapping = std::make_shared<const KeyBytes>(wrappingKey);
    auto nodeKey = sharedWipedKey(cryptoManager_->generateNodeKey(kRootScheme));
    auto filesystemKey = sharedWipedKey(cryptoManager_->generateNodeKey(kRootScheme));
    auto fail = [this, done] { deliver(done, std::shared_ptr<EncryptedNodeData>()); };
    if (!nodeKey || !filesystemKey || wrappingKey.size() != kNodeKeyLength) {
        fail();
        return;
    }
    cryptoManager_->encryptNodeKey(
        kRootScheme, nodeKey.get(), wrapping.get(),
        guard_.wrap([this, root, wrapping, nodeKey, filesystemKey, fail,
                     done](std::unique_ptr<Bytes> wrappedNodeKey) {
            if (!wrappedNodeKey) {
                fail();
                return;
            }
            root->setEncryptedNodeKey(wrappedNodeKey->data(), wrappedNodeKey->size());
            // The child key opens under the wrapping key XOR the file system key, as every
            // node inside a file system with a key of its own.
            std::shared_ptr<Bytes> derived;
            cryptoManager_->deriveNodeKey(
                kRootScheme, filesystemKey.get(), wrapping.get(),
                [&derived](std::unique_ptr<Bytes> key) { derived = sharedWipedKey(std::move(key)); });
            if (!derived) {
                fail();
                return;
            }
            cryptoManager_->encryptNodeKey(
                kRootScheme, nodeKey.get(), derived.get(),
                guard_.wrap([this, root, wrapping, nodeKey, filesystemKey, derived, fail,
                             done](std::unique_ptr<Bytes> childKey) {
                    if (!childKey) {
                        fail();
                        return;
                    }
                    root->setEncryptedChildKey(childKey->data(), childKey->size());
                    cryptoManager_->encryptNodeKey(
                        kRootScheme, filesystemKey.get(), wrapping.get(),
                        [root, wrapping, filesystemKey, fail,
                         done](std::unique_ptr<Bytes> wrappedFilesystemKey) {
                            if (!wrappedFilesystemKey) {
                                fail();
                                return;
                            }
                            root->setEncryptedAttributes(wrappedFilesystemKey->data(),
                                                         wrappedFilesystemKey->size());
                            if (done) {
                                done(root);
                            }
                        });
                }));
        }));
}

void Cloud::createRootNodeList(const Bytes& wrappingKey, EncryptedListDone done) {
    assertOnLoop();
    createRootsFrom(wrappingKey, 0, std::make_shared<EncryptedNodeList>(), std::move(done));
}

void Cloud::createRootsFrom(Bytes wrappingKey, std::size_t next,
                            std::shared_ptr<EncryptedNodeList> result, EncryptedListDone done) {
    createRootNode(wrappingKey, kAccountRootTypes[next],
                   [this, wrappingKey, next, result,
                    done](std::shared_ptr<EncryptedNodeData> root) mutable {
                       if (!root) {
                           logAt("velmora::Cloud::createRootsFrom", spdlog::level::err,
                                 "Unable to create root node");
                           wipeKey(&wrappingKey);
                           if (done) {
                               done(nullptr);
                           }
                           return;
                       }
                       result->push_back(std::move(root));
                       if (next + 1 == kAccountRootTypes.size()) {
                           wipeKey(&wrappingKey);
                           if (done) {
                               done(result);
                           }
                           return;
                       }
                       createRootsFrom(wrappingKey, next + 1, result, done);
                   });
}

}  // namespace velmora
