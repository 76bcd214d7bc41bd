// The decrypting half of node crypto: a node's key from the keys the session holds, then its
// attributes, the fingerprint check and the fix-ups of backups, snapshots and records.
#include "cloud/cloud.h"
#include "cloud/node_crypto.h"
#include "cloud/key_wipe.h"
#include "crypto/crypto_manager.h"
#include "database/encrypted_node_data.h"
#include "database/filesystem_data.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {

constexpr const char* kDecryptNode = "velmora::Cloud::decryptNode";
constexpr const char* kDecryptPublicNode = "velmora::Cloud::decryptPublicNode";
// Node types below this one are roots, which carry no attributes.
constexpr std::int32_t kFirstTypeWithAttributes = 9;
constexpr std::uint8_t kKeyWrapScheme = 0;

// Null and empty input both give null, so an empty cached key or blob counts as absent; otherwise
// the callbacks that capture the returned copy own it, apart from wherever the source lives.
std::shared_ptr<const NodeCrypto::Bytes> copyOrNull(const NodeCrypto::Bytes* bytes) {
    return bytes != nullptr && !bytes->empty() ? std::make_shared<const KeyBytes>(*bytes)
                                               : nullptr;
}

}  // namespace

// One node on its way through decryption; the clear key the chain obtained is wiped before the
// node is delivered (the node keeps its own copy).
struct NodeCrypto::Decryption {
    // The encrypted record itself, filled in place by setKey, setDevice, setLpath and setScheme as
    // the steps run.
    std::shared_ptr<EncryptedNodeData> node;
    // May be null; it chooses the key that unwraps the child key, and is the target of the inbox
    // ctime fix-up in onAttributes.
    NodePtr parent;
    // May be empty; every caller checks it before invoking.
    DecryptedDone done;
    // Stays null until a key is obtained; on a failed rescue it holds null too.
    std::unique_ptr<Bytes> key;

    // Decryption is shared by each callback in the chain, so this wipe runs when the last callback
    // holding it is released.
    ~Decryption() { wipeKey(key); }
};

// Tries the key sources in a fixed order: the received link-root key for a root folder, record or
// link root; then the parent-derived unwrap when the node carries an encrypted child key; then the
// rescue through the account or secret key. When none applies, the node is handed on without a key
// or attributes.
void NodeCrypto::decryptNode(std::shared_ptr<EncryptedNodeData> node, NodePtr parent,
                             DecryptedDone done) {
    assertOnLoop();
    if (node->isRoot()) {
        logAt(kDecryptNode, spdlog::level::debug, "Decrypting root node");
    }
    auto work = std::make_shared<Decryption>();
    work->node = std::move(node);
    work->parent = std::move(parent);
    work->done = std::move(done);
    const std::int32_t type = work->node->getType();
    if (work->node->isRoot() &&
        (type == kNodeFolder || type == kNodeRecord || type == kNodeLinkRoot)) {
        logAt(kDecryptNode, spdlog::level::debug, "Using received link root key");
        onNodeKey(std::move(work),
                  linkRootKey_.empty() ? nullptr : std::make_unique<Bytes>(linkRootKey_));
        return;
    }
    if (work->node->getEncryptedChildKey() != nullptr) {
        unwrapWithParentKey(std::move(work));
        return;
    }
    logAt(kDecryptNode, spdlog::level::err, "[cloud] Missing node key");
    if (canRescue(*work->node)) {
        rescueNodeKey(std::move(work));
        return;
    }
    // Reached only when the node has no child key and cannot be rescued; parentChanged is false
    // because no fix-up ran.
    deliverDecrypted(work, false);
}

// The key that is combined with the file system key is chosen in this order: scheme 1 uses the
// account private key; any other scheme uses the parent's key when a parent was given; a
// parentless secret root uses its file system's node key; anything else uses the account key.
// Derivation and unwrap failures both end in onNodeKey(null).
void NodeCrypto::unwrapWithParentKey(std::shared_ptr<Decryption> work) {
    const EncryptedNodeData& node = *work->node;
    const std::uint8_t scheme = node.getScheme();
    const std::uint64_t filesystem = node.getFilesystem();
    const Bytes* parentKey = nullptr;
    if (scheme == 1) {
        // An empty cached key is passed as null rather than as an empty buffer.
        parentKey = accountPrivateKey_.empty() ? nullptr : &accountPrivateKey_;
    } else if (work->parent) {
        parentKey = work->parent->getKey();
    } else if (node.getType() == kNodeSecretRoot) {
        parentKey = getFilesystemNodeKey(filesystem);
    } else {
        parentKey = accountKey_.empty() ? nullptr : &accountKey_;
    }
    logAt("velmora::Cloud::unwrapWithParentKey", spdlog::level::debug,
          "Decrypting node of type {} inside node of type {} inside filesystem of type {} with "
          "crypto {}",
          node.getType(), work->parent ? work->parent->getType() : -1,
          getFilesystemType(filesystem), scheme);
    // Deriving is synchronous: the keys it reads stay where they are until it returns.
    cryptoManager_->deriveNodeKey(
        scheme, getFilesystemKey(filesystem), parentKey,
        guard_.wrap([this, work, scheme](std::unique_ptr<Bytes> derived) {
            if (derived == nullptr) {
                onNodeKey(work, nullptr);
                return;
            }
            // Shared and wiped, so the derived key lives only as long as the callbacks that hold
            // it.
            std::shared_ptr<Bytes> derivedKey = sharedWipedKey(std::move(derived));
            cryptoManager_->decryptNodeKey(
                scheme, work->node->getEncryptedChildKey(), derivedKey.get(),
                guard_.wrap([this, work, derivedKey](std::unique_ptr<Bytes> key) mutable {
                    // Drops this callback's hold on the derived key before the node key is used,
                    // so it is not kept through the attributes step.
                    derivedKey.reset();
                    onNodeKey(work, std::move(key));
                }));
        }));
}

// All three must hold: a wrapped node key is present, the node uses the key-wrap scheme, and the
// account key is loaded.
bool NodeCrypto::canRescue(const EncryptedNodeData& node) const {
    return node.getEncryptedNodeKey() != nullptr && node.getScheme() == kKeyWrapScheme &&
           !accountKey_.empty();
}

// Unwraps the node's own wrapped node key, not its child key, under the secret file system's node
// key or the account key. It continues straight to the attributes instead of returning to
// onNodeKey, so a failed rescue cannot start another rescue.
void NodeCrypto::rescueNodeKey(std::shared_ptr<Decryption> work) {
    logAt("velmora::Cloud::rescueNodeKey", spdlog::level::debug,
          "[cloud] Using the master key to rescue the node");
    const std::uint64_t filesystem = work->node->getFilesystem();
    const Bytes* key = getFilesystemType(filesystem) == Cloud::kSecretFilesystemType
                           ? getFilesystemNodeKey(filesystem)
                           : &accountKey_;
    // The key may leave the cache (a secret closed, a reset) before the unwrap runs.
    auto rescueKey = copyOrNull(key);
    cryptoManager_->decryptNodeKey(
        kKeyWrapScheme, work->node->getEncryptedNodeKey(), rescueKey.get(),
        guard_.wrap([this, work, rescueKey](std::unique_ptr<Bytes> nodeKey) {
            // A failed rescue clears the key, so the attributes step fails.
            work->node->setKey(nodeKey ? nodeKey->data() : nullptr, nodeKey ? nodeKey->size() : 0);
            // Kept on the work item so the destructor wipes the clear key.
            work->key = std::move(nodeKey);
            decryptAttributes(work->node->getScheme(), work->node->getEncryptedAttributes(),
                              work->node, [this, work](bool ok) { onAttributes(work, ok); });
        }));
}

// A null key means the link-root key was empty, or the derive or unwrap failed; in that case the
// node is rescued when possible and otherwise handed on without a key.
void NodeCrypto::onNodeKey(std::shared_ptr<Decryption> work, std::unique_ptr<Bytes> key) {
    if (key == nullptr) {
        logAt("velmora::Cloud::onNodeKey", spdlog::level::err,
              "[cloud] Invalid node key from childKey");
        if (canRescue(*work->node)) {
            rescueNodeKey(std::move(work));
            return;
        }
        deliverDecrypted(work, false);
        return;
    }
    work->node->setKey(key->data(), key->size());
    work->key = std::move(key);
    decryptAttributes(work->node->getScheme(), work->node->getEncryptedAttributes(), work->node,
                      [this, work](bool ok) { onAttributes(work, ok); });
}

void NodeCrypto::onAttributes(std::shared_ptr<Decryption> work, bool ok) {
    const std::shared_ptr<EncryptedNodeData>& node = work->node;
    const NodePtr& parent = work->parent;
    bool parentChanged = false;
    // Attributes always answer outside the call that asked, so the node is handed on directly.
    auto handOn = [&work, &node, &parentChanged] {
        if (work->done) {
            work->done(node, parentChanged);
        }
    };
    if (!ok) {
        logAt("velmora::Cloud::onAttributes", spdlog::level::err,
              "[cloud] Invalid node attributes");
        handOn();
        return;
    }
    const std::int32_t type = node->getType();
    // The check needs a non-empty file that is not under a record, and a loaded fingerprint key.
    // An empty file or a file inside a record skips it.
    if (type == kNodeFile && node->getSize() != 0 &&
        !(parent && parent->getType() == kNodeRecord) && !accountFingerprintKey_.empty()) {
        if (node->getHash() != nullptr && node->getEncryptedFingerprint() != nullptr) {
            checkFingerprint(node);
        } else {
            logAt("velmora::Cloud::onAttributes", spdlog::level::err,
                  "File node without fingerprint");
        }
    }
    // A backup takes its device from its parent's name, and a snapshot copies its parent's device
    // and lpath.
    if (type == kNodeBackup && parent) {
        node->setDevice(parent->getName());
    } else if (type == kNodeSnapshot && parent) {
        node->setDevice(parent->getDevice());
        node->setLpath(parent->getLpath());
    } else if (type == kNodeRecord && parent &&
               (parent->getType() == kNodeInbox || parent->getType() == kNodeInboxLink) &&
               node->getCtime() > parent->getCtime()) {
        // An inbox shows when its last record arrived.
        parent->setCtime(node->getCtime());
        parentChanged = true;
    }
    // Nodes that arrived under the asymmetric scheme are held, and rewritten, under key wrap.
    if (!accountFingerprintKey_.empty()) {
        // Runs only when the fingerprint key is loaded; it also runs after a failed fingerprint
        // check, which is only logged.
        node->setScheme(kKeyWrapScheme);
    }
    handOn();
}

// The done callback and the node are copied into a posted task, so done runs later on the loop and
// never inside the failing call.
void NodeCrypto::deliverDecrypted(const std::shared_ptr<Decryption>& work, bool parentChanged) {
    if (work->done) {
        post([done = work->done, node = NodePtr(work->node), parentChanged] {
            done(node, parentChanged);
        });
    }
}

void NodeCrypto::checkFingerprint(const std::shared_ptr<EncryptedNodeData>& node) {
    // Hash, key and expected value are copied into shared buffers owned by the callback, so they
    // outlive the node's fields while the hash runs.
    auto hash = std::make_shared<const Bytes>(*node->getHash());
    auto key = std::make_shared<const KeyBytes>(accountFingerprintKey_);
    auto expected = std::make_shared<const Bytes>(*node->getEncryptedFingerprint());
    // Logged only: a mismatch does not keep the node out of the cache.
    cryptoManager_->hashFingerprint(
        node->getScheme(), hash.get(), key.get(),
        [hash, key, expected](std::unique_ptr<Bytes> digest) {
            // The keyed hash of the content hash must equal the stored encrypted fingerprint byte
            // for byte; a null digest counts as a mismatch.
            if (digest != nullptr && *digest == *expected) {
                logAt("velmora::Cloud::checkFingerprint", spdlog::level::debug,
                      "Node fingerprint OK");
            } else {
                logAt("velmora::Cloud::checkFingerprint", spdlog::level::err,
                      "Invalid node fingerprint");
            }
        });
}

void NodeCrypto::decryptAttributes(std::uint8_t scheme, const Bytes* encryptedAttributes,
                              NodePtr node, BoolDone done) {
    assertOnLoop();
    constexpr const char* kWhere = "velmora::Cloud::decryptAttributes";
    // The copy keeps the blob's bytes alive, through the capture below, while the asynchronous
    // decrypt reads them.
    auto blob = copyOrNull(encryptedAttributes);
    if (blob == nullptr) {
        // Without attributes, types below kFirstTypeWithAttributes succeed and every other type
        // fails.
        if (node->getType() < kFirstTypeWithAttributes) {
            logAt(kWhere, spdlog::level::debug, "No attributes to decrypt for root node");
            deliver(done, true);
        } else {
            logAt(kWhere, spdlog::level::err, "Node should have attributes");
            deliver(done, false);
        }
        return;
    }
    // The manager answers a failed check at once: such an answer is posted, so it never runs
    // inside the call; the others already arrive on this loop from the crypto loop.
    auto inCall = std::make_shared<bool>(true);
    cryptoManager_->decryptAttributes(scheme, blob->data(), blob->size(), std::move(node),
                                      guard_.wrap([this, blob, inCall, done](bool ok) {
                                          if (*inCall) {
                                              deliver(done, ok);
                                          } else if (done) {
                                              done(ok);
                                          }
                                      }));
    *inCall = false;
}

// The link key unwraps the child key directly, with no derivation. A node whose key fails is still
// delivered, without a key, and a failure of the attributes is only logged, so done receives the
// node in every case.
void NodeCrypto::decryptPublicNode(std::shared_ptr<EncryptedNodeData> node, const Bytes& linkKey,
                              NodeDone done) {
    assertOnLoop();
    if (node->isRoot()) {
        logAt(kDecryptPublicNode, spdlog::level::debug, "Decrypting root node");
    }
    // A copy, because the caller's linkKey reference need not outlive this call.
    auto key = std::make_shared<const KeyBytes>(linkKey);
    cryptoManager_->decryptNodeKey(
        node->getScheme(), node->getEncryptedChildKey(), key.get(),
        guard_.wrap([this, node, key, done](std::unique_ptr<Bytes> nodeKey) {
            if (nodeKey == nullptr) {
                logAt(kDecryptPublicNode, spdlog::level::warn, "[cloud] Invalid node key");
                deliver(done, NodePtr(node));
                return;
            }
            node->setKey(nodeKey->data(), nodeKey->size());
            // Wiped as soon as it is set on the node.
            wipeKey(nodeKey);
            decryptAttributes(node->getScheme(), node->getEncryptedAttributes(), node,
                              [node, done](bool ok) {
                                  if (!ok) {
                                      logAt(kDecryptPublicNode, spdlog::level::warn,
                                            "[cloud] Invalid node attributes");
                                  }
                                  if (done) {
                                      done(node);
                                  }
                              });
        }));
}

void NodeCrypto::decryptPublicNodes(std::shared_ptr<EncryptedNodeList> nodes, const Bytes& linkKey,
                               NodeListDone done) {
    assertOnLoop();
    auto result = std::make_shared<NodeList>();
    // A null or empty input list gives an empty list, not null.
    if (!nodes || nodes->empty()) {
        deliver(done, result);
        return;
    }
    decryptPublicFrom(std::move(nodes), linkKey, std::move(result), std::move(done));
}

// Decrypts one node at a time, in list order, using the current result size as the next index.
// With three nodes, indices 0, 1 and 2 run in turn and done fires after the third push.
// Undecryptable nodes are pushed too, so the result always matches the input length.
void NodeCrypto::decryptPublicFrom(std::shared_ptr<EncryptedNodeList> nodes, KeyBytes linkKey,
                              std::shared_ptr<NodeList> result, NodeListDone done) {
    auto next = (*nodes)[result->size()];
    decryptPublicNode(std::move(next), linkKey,
                      [this, nodes, linkKey, result, done](NodePtr node) {
                          result->push_back(std::move(node));
                          if (result->size() == nodes->size()) {
                              if (done) {
                                  done(result);
                              }
                              return;
                          }
                          decryptPublicFrom(nodes, linkKey, result, done);
                      });
}

// Always uses the key-wrap scheme and the account fingerprint key, and hands the digest to done in
// a posted task.
void NodeCrypto::hashFingerprint(const Bytes& contentHash, BytesDone done) {
    assertOnLoop();
    auto hash = std::make_shared<const Bytes>(contentHash);
    auto key = std::make_shared<const KeyBytes>(accountFingerprintKey_);
    cryptoManager_->hashFingerprint(
        kKeyWrapScheme, hash.get(), key.get(),
        guard_.wrap([this, hash, key, done](std::unique_ptr<Bytes> digest) {
            if (!done) {
                return;
            }
            // Moved into a shared pointer so the posted lambda stays copyable, then moved back
            // into a unique pointer for done.
            std::shared_ptr<Bytes> held(digest.release());
            post([done, held] {
                done(held ? std::make_unique<Bytes>(std::move(*held)) : nullptr);
            });
        }));
}

}  // namespace velmora
