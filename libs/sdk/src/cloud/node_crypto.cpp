// Node crypto's session keys and the roots it makes: a new account's six roots, or a secret
// folder's, each with fresh node and file system keys.
#include "cloud/node_crypto.h"

#include <array>
#include <cassert>

#include "crypto/crypto_manager.h"
#include "database/encrypted_node_data.h"
#include "loop/loop.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {

// Every key of a new root is generated, wrapped and derived under this one scheme, and each root
// records it as its own.
constexpr std::uint32_t kRootScheme = 0;
// A wrapping key of any other length is refused before any wrapping starts, though both new keys
// have already been generated by then.
constexpr std::size_t kNodeKeyLength = 32;
// The roots of a new account, in the order they are created.
constexpr std::array<std::int32_t, 6> kAccountRootTypes = {
    kNodeCloudDrive, kNodeBackups,       kNodeRecycleBin,
    kNodeElectronicRegister, kNodeSharedFolders, kNodeContacts};

}  // namespace

NodeCrypto::NodeCrypto(CryptoManager* cryptoManager, Loop* sdkLoop, Cache& cache)
    : cryptoManager_(cryptoManager), sdkLoop_(sdkLoop), cache_(cache) {}

NodeCrypto::~NodeCrypto() = default;

// With no SDK loop given, the check passes on any thread.
void NodeCrypto::assertOnLoop() const {
    assert(sdkLoop_ == nullptr || sdkLoop_->isCurrentThread());
}

// The task runs on the SDK loop only while this object exists; once it is destroyed, the lifetime
// guard drops the task.
void NodeCrypto::post(std::function<void()> task) const {
    // A task of an object that is gone is dropped.
    Loop::runOnLoop(sdkLoop_, guard_.wrap(std::move(task)));
}

// Each key is moved into a KeyBytes, and that assignment wipes the bytes it replaces.
void NodeCrypto::setKeys(Bytes accountKey, Bytes accountFingerprintKey, Bytes linkRootKey,
                         Bytes accountPrivateKey) {
    accountKey_ = std::move(accountKey);
    accountFingerprintKey_ = std::move(accountFingerprintKey);
    linkRootKey_ = std::move(linkRootKey);
    accountPrivateKey_ = std::move(accountPrivateKey);
}

void NodeCrypto::clearKeys() {
    accountKey_.clear();
    accountPrivateKey_.clear();
    linkRootKey_.clear();
    accountFingerprintKey_.clear();
}

// Builds a root in three wrapping steps, each begun only after the previous one succeeds: the node
// key under the wrapping key, the node key again under a key derived from the file system key, and
// the file system key under the wrapping key. Any missing result ends the chain with a null root.
void NodeCrypto::createRootNode(const Bytes& wrappingKey, std::int32_t type, EncryptedDone done) {
    assertOnLoop();
    auto root = std::make_shared<EncryptedNodeData>();
    root->setType(type);
    root->setScheme(kRootScheme);
    // A shared KeyBytes copy keeps the wrapping key alive for every callback below, independent of
    // the caller's buffer, and wipes it when the last callback lets it go.
    auto wrapping = std::make_shared<const KeyBytes>(wrappingKey);
    auto nodeKey = sharedWipedKey(cryptoManager_->generateNodeKey(kRootScheme));
    auto filesystemKey = sharedWipedKey(cryptoManager_->generateNodeKey(kRootScheme));
    auto fail = [this, done] { deliver(done, std::shared_ptr<EncryptedNodeData>()); };
    // The node key and file system key are already held by wiping deleters, so this early exit
    // frees them wiped.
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
            // The derived key is captured by reference and tested as soon as this call returns. It
            // therefore counts only if the callback has already run by then.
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
                    // The wrapped file system key is stored in the root's encrypted attributes
                    // field.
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

// Starts the chain at the first of the six types with an empty list.
void NodeCrypto::createRootNodeList(const Bytes& wrappingKey, EncryptedListDone done) {
    assertOnLoop();
    createRootsFrom(wrappingKey, 0, std::make_shared<EncryptedNodeList>(), std::move(done));
}

// Creates one root per call and recurses from that root's callback, so the roots are made strictly
// one after another. For example, with next = 5, next + 1 equals the array size of 6, and the full
// list of six is delivered. A failure at any step answers null and drops the roots already made.
void NodeCrypto::createRootsFrom(Bytes wrappingKey, std::size_t next,
                            std::shared_ptr<EncryptedNodeList> result, EncryptedListDone done) {
    createRootNode(wrappingKey, kAccountRootTypes[next],
                   [this, wrappingKey, next, result,
                    done](std::shared_ptr<EncryptedNodeData> root) mutable {
                       if (!root) {
                           logAt("velmora::Cloud::createRootsFrom", spdlog::level::err,
                                 "Unable to create root node");
                           // This by-value copy of the wrapping key is wiped before answering,
                           // whether the chain failed or finished.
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
