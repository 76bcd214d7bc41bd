// The encrypting half of node crypto: the form in which a node is sent, its attributes under its
// node key, the node key wrapped under the parent-derived key and under the account key (or its
// secret folder's key), and the keyed fingerprint of a file's content.
#include "cloud/cloud.h"
#include "cloud/node_crypto.h"
#include "cloud/key_wipe.h"
#include "crypto/crypto_manager.h"
#include "database/encrypted_node_data.h"
#include "database/filesystem_data.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {

constexpr const char* kEncryptChildKey = "velmora::Cloud::encryptChildKey";
constexpr const char* kEncryptPublicNode = "velmora::Cloud::encryptPublicNode";

// Null and empty keys give null; otherwise the copy is wiped once its last holder lets go.
std::shared_ptr<NodeCrypto::Bytes> copyKey(const NodeCrypto::Bytes* key) {
    return key != nullptr && !key->empty() ? sharedWipedKey(std::make_unique<NodeCrypto::Bytes>(*key))
                                           : nullptr;
}

// A node whose attributes never decrypted shows a placeholder name; sending it would replace
// the real name on the server with that placeholder.
bool mayBeSent(const NodeData& node, const char* where) {
    // Roots pass unconditionally; any other node needs a name of its own.
    if (node.isRoot() || node.hasOwnName()) {
        return true;
    }
    logAt(where, spdlog::level::err, "Node {} was never decrypted and cannot be sent",
          node.getId());
    return false;
}

// Through the member pointer, one helper fills either the attributes or the fingerprint; a null
// buffer leaves that field unset.
void setBytes(EncryptedNodeData& node,
              void (EncryptedNodeData::*setter)(const std::uint8_t*, std::size_t),
              const std::shared_ptr<NodeCrypto::Bytes>& bytes) {
    if (bytes) {
        (node.*setter)(bytes->data(), bytes->size());
    }
}

}  // namespace

// One node on its way to its encrypted form; the temporaries die with it, keys wiped.
struct NodeCrypto::Encryption {
    NodePtr node;
    NodePtr parent;
    // A request for new keys; encryptForAccount refuses it for files.
    bool freshKey = false;
    // The parent was encrypted earlier in the same batch (it may start a new file system).
    bool batchParent = false;
    EncryptedDone done;
    // The clear node key the encrypted record is built with: either a new one or a copy of the
    // node's own.
    std::shared_ptr<Bytes> key;
    std::shared_ptr<Bytes> attributes;
    // Stays null for folders and empty files.
    std::shared_ptr<Bytes> fingerprint;
};

bool NodeCrypto::hasAccountKeys() const {
    // Both the account key and the fingerprint key must be loaded.
    return !accountKey_.empty() && !accountFingerprintKey_.empty();
}

// The single-node entry point; batchParent is false because the parent was not encrypted in the
// same batch.
void NodeCrypto::encryptNodeForParent(NodePtr node, NodePtr parent, bool freshKey,
                                 EncryptedDone done) {
    encryptUnder(std::move(node), std::move(parent), false, freshKey, std::move(done));
}

// Every failure reaches done as a null record. A link session encrypts into the public form under
// the parent's key. An account session needs both account keys and starts the chain in a posted
// task, so the work begins after this call returns.
void NodeCrypto::encryptUnder(NodePtr node, NodePtr parent, bool batchParent, bool freshKey,
                         EncryptedDone done) {
    assertOnLoop();
    if (!node || !mayBeSent(*node, "velmora::Cloud::encryptUnder")) {
        deliver(done, std::shared_ptr<EncryptedNodeData>());
        return;
    }
    // The session decides the form: a share-link session has no account keys to wrap under,
    // and an account session missing one must not fall back to the public form.
    if (isLinkSession()) {
        auto wrapPublic = [this, node, done](NodePtr found) {
            // Only a root may go on without a parent.
            if (!found && !node->isRoot()) {
                logAt("velmora::Cloud::encryptUnder", spdlog::level::err,
                      "Unable to find parent node");
                deliver(done, std::shared_ptr<EncryptedNodeData>());
                return;
            }
            const std::uint64_t filesystem = Cloud::getFilesystem(*node, found.get());
            // Uses the parent's key when a parent was found; a parentless root uses its secret
            // file system's node key or the account key. A missing key becomes an empty buffer,
            // which copyKey in encryptPublicNode turns into null.
            const Bytes* key = found ? found->getKey()
                               : getFilesystemType(filesystem) == Cloud::kSecretFilesystemType
                                   ? getFilesystemNodeKey(filesystem)
                                   : &accountKey_;
            encryptPublicNode(node, key != nullptr ? *key : Bytes(), done);
        };
        if (parent) {
            wrapPublic(std::move(parent));
        } else {
            getNodeById(node->getParent(), std::move(wrapPublic));
        }
        return;
    }
    if (!hasAccountKeys()) {
        logAt("velmora::Cloud::encryptUnder", spdlog::level::err,
              "Account keys missing: unable to encrypt node {}", node->getId());
        deliver(done, std::shared_ptr<EncryptedNodeData>());
        return;
    }
    auto work = std::make_shared<Encryption>();
    work->node = std::move(node);
    work->parent = std::move(parent);
    work->freshKey = freshKey;
    work->batchParent = batchParent;
    work->done = std::move(done);
    post([this, work] { encryptForAccount(work); });
}

// Runs in this order: pick or create the node key, encrypt the attributes under it, hash the
// fingerprint when the node has a content hash, then wrap the key. Any failure ends with a null
// record.
void NodeCrypto::encryptForAccount(std::shared_ptr<Encryption> work) {
    const NodeData& node = *work->node;
    const std::uint8_t scheme = node.getScheme();
    // A file's content stays encrypted with its key, so a file keeps it even under fresh keys.
    const bool fresh = node.getKey() == nullptr || (work->freshKey && !node.isFile());
    work->key = fresh ? sharedWipedKey(cryptoManager_->generateNodeKey(scheme))
                      : copyKey(node.getKey());
    auto fail = [this, work](const char* line) {
        logAt("velmora::Cloud::encryptForAccount", spdlog::level::err, "{}", line);
        deliver(work->done, std::shared_ptr<EncryptedNodeData>());
    };
    // Null when key generation failed or the node's key is empty.
    if (!work->key) {
        fail("Unable to encrypt node attributes");
        return;
    }
    cryptoManager_->encryptAttributes(
        scheme, work->node, work->key.get(),
        guard_.wrap([this, work, fail, scheme](std::unique_ptr<Bytes> attributes) {
            if (attributes == nullptr) {
                fail("Unable to encrypt node attributes");
                return;
            }
            work->attributes = std::shared_ptr<Bytes>(std::move(attributes));
            const Bytes* hash = work->node->getHash();
            if (hash == nullptr) {
                // A non-empty file must carry a hash, because its fingerprint is required.
                if (work->node->isFile() && work->node->getSize() != 0) {
                    fail("File node without fingerprint");
                    return;
                }
                // Folders and empty files carry no fingerprint.
                wrapWithParent(work);
                return;
            }
            // Copied into shared buffers owned by the callback, so they outlive this callback's
            // frame while the hash runs.
            auto content = std::make_shared<const Bytes>(*hash);
            auto key = std::make_shared<const KeyBytes>(accountFingerprintKey_);
            cryptoManager_->hashFingerprint(
                scheme, content.get(), key.get(),
                guard_.wrap([this, work, fail, content, key](std::unique_ptr<Bytes> fingerprint) {
                    if (fingerprint == nullptr) {
                        fail("Unable to hash node fingerprint");
                        return;
                    }
                    work->fingerprint = std::shared_ptr<Bytes>(std::move(fingerprint));
                    wrapWithParent(work);
                }));
        }));
}

void NodeCrypto::wrapWithParent(std::shared_ptr<Encryption> work) {
    if (work->parent) {
        wrapForAccount(work, work->parent);
        return;
    }
    // The parent is looked up by id when the caller supplied none.
    getNodeById(work->node->getParent(),
                [this, work](NodePtr parent) { wrapForAccount(work, std::move(parent)); });
}

// Wraps the node key twice. First it is wrapped under the account key, or under the secret file
// system's node key, to give the encrypted node key. Then wrapChildKey wraps it under the key
// derived from the parent, to give the child key. The record is delivered only when both succeed.
void NodeCrypto::wrapForAccount(std::shared_ptr<Encryption> work, NodePtr parent) {
    if (!parent) {
        // Roots are never encrypted here: they are built by createRootNode.
        logAt("velmora::Cloud::wrapForAccount", spdlog::level::err, "Unable to find parent node");
        deliver(work->done, std::shared_ptr<EncryptedNodeData>());
        return;
    }
    const NodeData& node = *work->node;
    const std::uint64_t filesystem = Cloud::getFilesystem(node, parent.get());
    // Null when the secret file system's key is not cached or the account key is empty.
    auto wrappingKey = copyKey(getFilesystemType(filesystem) == Cloud::kSecretFilesystemType
                                   ? getFilesystemNodeKey(filesystem)
                                   : &accountKey_);
    cryptoManager_->encryptNodeKey(
        node.getScheme(), work->key.get(), wrappingKey.get(),
        guard_.wrap([this, work, parent, filesystem, wrappingKey](std::unique_ptr<Bytes> wrapped) {
            if (wrapped == nullptr) {
                logAt("velmora::Cloud::wrapForAccount", spdlog::level::err,
                      "Unable to encrypt node key");
                deliver(work->done, std::shared_ptr<EncryptedNodeData>());
                return;
            }
            const NodeData& node = *work->node;
            // The clear node key is copied into the record beside its wrapped forms.
            auto encrypted = std::make_shared<EncryptedNodeData>();
            encrypted->setId(node.getId());
            encrypted->setType(node.getType());
            encrypted->setScheme(node.getScheme());
            encrypted->setSize(node.getSize());
            encrypted->setParent(node.getParent());
            encrypted->setCtime(node.getCtime());
            encrypted->setKey(work->key->data(), work->key->size());
            setBytes(*encrypted, &EncryptedNodeData::setEncryptedAttributes, work->attributes);
            encrypted->setEncryptedNodeKey(wrapped->data(), wrapped->size());
            encrypted->setExtraNumber(node.getExtraNumber());
            if (const Bytes* extra = node.getExtraData()) {
                encrypted->setExtraData(extra->data(), extra->size());
            }
            if (const Bytes* handle = node.getPublicHandle()) {
                encrypted->setPubhandle(handle->data(), handle->size());
            }
            setBytes(*encrypted, &EncryptedNodeData::setEncryptedFingerprint, work->fingerprint);
            // This file system id is provisional: wrapChildKey reports the id it derived for this
            // node and parent, and that id replaces it.
            encrypted->setFilesystem(filesystem);
            wrapChildKey(encrypted, parent, work->batchParent,
                         [this, work, encrypted](std::uint64_t id, std::unique_ptr<Bytes> child) {
                             if (child == nullptr) {
                                 logAt("velmora::Cloud::wrapForAccount", spdlog::level::err,
                                       "Unable to encrypt child key");
                                 deliver(work->done, std::shared_ptr<EncryptedNodeData>());
                                 return;
                             }
                             encrypted->setFilesystem(id);
                             encrypted->setEncryptedChildKey(child->data(), child->size());
                             // Called directly, because wrapChildKey already answers from a posted
                             // task.
                             if (work->done) {
                                 work->done(encrypted);
                             }
                         });
        }));
}

// The public entry point. A missing or never-decrypted node is answered with file system 0 and a
// null key in a posted task.
void NodeCrypto::encryptChildKey(NodePtr node, NodePtr parent,
                            std::function<void(std::uint64_t, std::unique_ptr<Bytes>)> done) {
    assertOnLoop();
    if (!node || !mayBeSent(*node, kEncryptChildKey)) {
        if (done) {
            post([done] { done(0, nullptr); });
        }
        return;
    }
    wrapChildKey(std::move(node), std::move(parent), false, std::move(done));
}

// Derives a key from the file system key and the parent's key, then wraps the node key under it
// with key wrap. Each answer, including failures, is posted, so done never runs inside the call.
void NodeCrypto::wrapChildKey(NodePtr node, NodePtr parent, bool batchParent,
                         std::function<void(std::uint64_t, std::unique_ptr<Bytes>)> done) {
    auto answer = [this, done](std::uint64_t filesystem, std::unique_ptr<Bytes> childKey) {
        if (!done) {
            return;
        }
        // Held in a shared pointer so the posted lambda stays copyable; it is turned back into a
        // unique pointer for done.
        std::shared_ptr<Bytes> held(childKey.release());
        post([done, filesystem, held] {
            done(filesystem, held ? std::make_unique<Bytes>(std::move(*held)) : nullptr);
        });
    };
    const std::uint64_t filesystem = Cloud::getFilesystem(*node, parent.get());
    const std::shared_ptr<FilesystemData> data = getFilesystemData(filesystem);
    // Wrapping without the key of a file system the cache failed to open would give a child
    // key no other client can open. Only the file system of a new share-link root, encrypted
    // earlier in the same batch, is not known yet: it has no file system key of its own.
    const bool startedByNewParent =
        batchParent && (filesystem == parent->getId() << FilesystemData::kRootShift ||
                        filesystem == parent->getFilesystem());
    // A link session holds no file systems: the keys of a link's tree are wrapped directly
    // under their parents' keys, as its nodes are decrypted.
    if (!data && !startedByNewParent && !isLinkSession()) {
        logAt("velmora::Cloud::wrapChildKey", spdlog::level::err,
              "Unknown filesystem {}: unable to encrypt child key", filesystem);
        answer(filesystem, nullptr);
        return;
    }
    logAt("velmora::Cloud::wrapChildKey", spdlog::level::debug,
          "Encrypting child key for node of type {} ParentType: {} FSType: {} FSID: {}",
          node->getType(), parent ? parent->getType() : -1, data ? data->getType() : -1,
          filesystem);
    // A copy, so the callbacks hold the node key, which is wiped when they are released.
    auto nodeKey = copyKey(node->getKey());
    cryptoManager_->deriveNodeKey(
        node->getScheme(), data ? data->getFilesystemKey() : nullptr,
        parent ? parent->getKey() : nullptr,
        guard_.wrap([this, answer, filesystem, nodeKey](std::unique_ptr<Bytes> derived) {
            if (derived == nullptr) {
                answer(filesystem, nullptr);
                return;
            }
            auto derivedKey = sharedWipedKey(std::move(derived));
            // Key wrap whatever the node's scheme.
            cryptoManager_->encryptKey(
                nodeKey.get(), derivedKey.get(),
                [answer, filesystem, nodeKey, derivedKey](std::unique_ptr<Bytes> childKey) {
                    answer(filesystem, std::move(childKey));
                });
        }));
}

// The public form: the node key is reused, or generated when absent, with no fresh-key option. The
// attributes are encrypted under it, and the key is wrapped under wrappingKey and stored as the
// child key. No fingerprint, wrapped node key or file system is set.
void NodeCrypto::encryptPublicNode(NodePtr node, const Bytes& wrappingKey, EncryptedDone done) {
    assertOnLoop();
    logAt(kEncryptPublicNode, spdlog::level::debug, "Encrypting node for public link");
    if (!node || !mayBeSent(*node, kEncryptPublicNode)) {
        deliver(done, std::shared_ptr<EncryptedNodeData>());
        return;
    }
    // An empty wrapping key becomes null here and is passed to encryptNodeKey as null.
    auto wrapping = copyKey(&wrappingKey);
    post([this, node, wrapping, done] {
        const std::uint8_t scheme = node->getScheme();
        auto key = node->getKey() != nullptr
                       ? copyKey(node->getKey())
                       : sharedWipedKey(cryptoManager_->generateNodeKey(scheme));
        auto fail = [this, done](const char* line) {
            logAt(kEncryptPublicNode, spdlog::level::err, "{}", line);
            deliver(done, std::shared_ptr<EncryptedNodeData>());
        };
        if (!key) {
            fail("Unable to encrypt node attributes");
            return;
        }
        cryptoManager_->encryptAttributes(
            scheme, node, key.get(),
            guard_.wrap(
                [this, node, wrapping, done, fail, key, scheme](std::unique_ptr<Bytes> attributes) {
                    if (attributes == nullptr) {
                        fail("Unable to encrypt node attributes");
                        return;
                    }
                    std::shared_ptr<Bytes> blob(std::move(attributes));
                    cryptoManager_->encryptNodeKey(
                        scheme, key.get(), wrapping.get(),
                        guard_.wrap([this, node, wrapping, done, fail, key,
                                     blob](std::unique_ptr<Bytes> child) {
                            if (child == nullptr) {
                                fail("Unable to encrypt child key");
                                return;
                            }
                            auto encrypted = std::make_shared<EncryptedNodeData>();
                            encrypted->setId(node->getId());
                            encrypted->setKey(key->data(), key->size());
                            encrypted->setType(node->getType());
                            encrypted->setSize(node->getSize());
                            encrypted->setParent(node->getParent());
                            encrypted->setCtime(node->getCtime());
                            encrypted->setEncryptedAttributes(blob->data(), blob->size());
                            encrypted->setScheme(node->getScheme());
                            encrypted->setEncryptedChildKey(child->data(), child->size());
                            deliver(done, encrypted);
                        }));
                }));
    });
}

void NodeCrypto::encryptNodeList(std::shared_ptr<NodeList> nodes, EncryptedListDone done) {
    assertOnLoop();
    // A null or empty list is answered with a null list.
    if (!nodes || nodes->empty()) {
        logAt("velmora::Cloud::encryptNodeList", spdlog::level::err, "Unable to encrypt node list");
        deliver(done, std::shared_ptr<EncryptedNodeList>());
        return;
    }
    // A list whose first node has no key is a new subtree: its folders get fresh keys.
    const bool freshKey = nodes->front()->getKey() == nullptr;
    encryptListFrom(std::move(nodes), freshKey, std::make_shared<EncryptedNodeList>(),
                    std::move(done));
}

// Encrypts one node at a time, in list order. Each node looks for its parent among the nodes
// already encrypted, so a parent must come before its children to be found. For [A, B under A, C
// under B], B is encrypted under the new A and C under the new B. A node whose parent is not found
// makes encryptUnder look the parent up.
void NodeCrypto::encryptListFrom(std::shared_ptr<NodeList> nodes, bool freshKey,
                            std::shared_ptr<EncryptedNodeList> result, EncryptedListDone done) {
    const std::size_t index = result->size();
    const NodePtr& node = (*nodes)[index];
    NodePtr parent;
    if (index > 0) {
        // A parent encrypted earlier in the list carries its new key.
        for (const auto& encrypted : *result) {
            if (encrypted->getId() == node->getParent()) {
                parent = encrypted;
                break;
            }
        }
    }
    encryptUnder(
        node, parent, parent != nullptr, index > 0 && freshKey,
        [this, nodes, freshKey, result, done](std::shared_ptr<EncryptedNodeData> encrypted) {
            // One failed node turns the whole result into null; nodes encrypted before it are
            // dropped.
            if (!encrypted) {
                logAt("velmora::Cloud::encryptListFrom", spdlog::level::err,
                      "Unable to encrypt node list");
                if (done) {
                    done(nullptr);
                }
                return;
            }
            result->push_back(std::move(encrypted));
            if (result->size() == nodes->size()) {
                if (done) {
                    done(result);
                }
                return;
            }
            encryptListFrom(nodes, freshKey, result, done);
        });
}

}  // namespace velmora
