// File systems as the server sends them: their keys unwrapped (under the account key, or for a
// secret folder under the key its password yields) before they enter the cache.
#include "cloud/cloud.h"
#include "cloud/node_crypto.h"
#include "cloud/key_wipe.h"
#include "crypto/crypto_manager.h"
#include "database/filesystem_data.h"
#include "database/mutable_node_data.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {

constexpr const char* kAddFilesystem = "velmora::Cloud::addFilesystem";

}  // namespace

// The pointer aims into the FilesystemData that filesystems_ owns, so it outlives the local
// shared_ptr for as long as that entry stays in the map and its key is not replaced; null for an
// unknown id or a file system without a filesystem key.
const Cloud::Bytes* Cloud::getFilesystemKey(std::uint64_t id) const {
    const std::shared_ptr<FilesystemData> filesystem = getFilesystemData(id);
    return filesystem ? filesystem->getFilesystemKey() : nullptr;
}

// Same lookup for the node key; a file system entered through installFilesystem holds the
// unwrapped node key by the time it reaches the map.
const Cloud::Bytes* Cloud::getFilesystemNodeKey(std::uint64_t id) const {
    const std::shared_ptr<FilesystemData> filesystem = getFilesystemData(id);
    return filesystem ? filesystem->getNodeKey() : nullptr;
}

// id is an open secret folder's root node; the answer is the node key of that root's file system,
// null when the folder is not open or its file system is not in the map.
const Cloud::Bytes* Cloud::getSecretKey(std::uint64_t id) const {
    const NodePtr root = getSecretNode(id);
    return root ? getFilesystemNodeKey(root->getFilesystem()) : nullptr;
}

// The wrapped node key and the account key are copied into holders the callback captures, so the
// raw pointers given to decryptNodeKey stay valid until it answers; an empty wrapped key goes in
// as null. The account key, read now, also unwraps the filesystem key.
void Cloud::addFilesystem(std::shared_ptr<FilesystemData> filesystem, BoolDone done) {
    assertOnLoop();
    auto wrapped = std::make_shared<const Bytes>(
        filesystem->getNodeKey() ? *filesystem->getNodeKey() : Bytes());
    auto master = std::make_shared<const KeyBytes>(nodeCrypto_->accountKey());
    cryptoManager_->decryptNodeKey(
        filesystem->getCrypto(), wrapped->empty() ? nullptr : wrapped.get(), master.get(),
        guard_.wrap([this, filesystem, wrapped, master, done](std::unique_ptr<Bytes> nodeKey) {
            // On failure nothing is changed or stored and done gets false.
            if (!nodeKey) {
                logAt(kAddFilesystem, spdlog::level::err,
                      "Unable to unwrap the node key of filesystem {}", filesystem->getId());
                logAt(kAddFilesystem, spdlog::level::debug, "Error setting up filesystem of type {}",
                      filesystem->getType());
                deliver(done, false);
                return;
            }
            installFilesystem(filesystem, std::move(nodeKey), true, *master, done);
        }));
}

// Without a filesystem key the clear node key is set and the file system entered at once; with
// one, the node key is set only after the filesystem key unwraps, so a failure leaves the
// FilesystemData as it came and out of the map.
void Cloud::installFilesystem(std::shared_ptr<FilesystemData> filesystem,
                              std::unique_ptr<Bytes> nodeKey, bool persist,
                              const Bytes& filesystemKeyWrapping, BoolDone done) {
    const bool withKey = filesystem->getFilesystemKey() != nullptr;
    // Enters the file system into the map and, when persist holds and a store exists, into the
    // file; done gets true whatever the write reports.
    auto enter = [this, filesystem, persist, withKey, done] {
        const bool toFile = persist && hasStore();
        storeFilesystem(filesystem, persist, [filesystem, toFile, withKey, done](bool) {
            logAt("velmora::Cloud::installFilesystem", spdlog::level::debug,
                  "Filesystem of type {} {} correctly added{}", filesystem->getType(),
                  withKey ? "with filesystemKey" : "without filesystemKey",
                  toFile ? " to database" : "");
            if (done) {
                done(true);
            }
        });
    };
    if (!withKey) {
        filesystem->setNodeKey(std::move(nodeKey));
        enter();
        return;
    }
    auto wrapped = std::make_shared<const Bytes>(*filesystem->getFilesystemKey());
    auto wrapping = std::make_shared<const KeyBytes>(filesystemKeyWrapping);
    // The clear node key waits in a shared holder the copied callback can carry, and is moved into
    // the file system only on success.
    auto clearNodeKey = sharedWipedKey(std::move(nodeKey));
    cryptoManager_->decryptNodeKey(
        filesystem->getCrypto(), wrapped.get(), wrapping.get(),
        guard_.wrap([this, filesystem, wrapped, wrapping, clearNodeKey, enter,
                     done](std::unique_ptr<Bytes> filesystemKey) {
            if (!filesystemKey) {
                // Nodes inside would derive their keys without it: they could not be opened,
                // and what this client wraps inside could not be opened by others.
                logAt("velmora::Cloud::installFilesystem", spdlog::level::err,
                      "Unable to unwrap the filesystem key of filesystem {}", filesystem->getId());
                logAt("velmora::Cloud::installFilesystem", spdlog::level::debug,
                      "Error setting up filesystem of type {}", filesystem->getType());
                deliver(done, false);
                return;
            }
            filesystem->setNodeKey(std::make_unique<Bytes>(std::move(*clearNodeKey)));
            filesystem->setFilesystemKey(std::move(filesystemKey));
            enter();
        }));
}

// The check also keeps addFilesystemsFrom from taking back() of an empty list.
void Cloud::addFilesystems(std::shared_ptr<FilesystemList> filesystems, BoolDone done) {
    assertOnLoop();
    if (!filesystems || filesystems->empty()) {
        deliver(done, true);
        return;
    }
    addFilesystemsFrom(std::move(filesystems), std::move(done));
}

// Works through the list from its back, one file system at a time, starting the next only in the
// previous one's callback: for [A, B, C] the order is C, B, A. The list is consumed. A file system
// that fails is logged and left out, and done still gets true.
void Cloud::addFilesystemsFrom(std::shared_ptr<FilesystemList> filesystems, BoolDone done) {
    std::shared_ptr<FilesystemData> next = std::move(filesystems->back());
    filesystems->pop_back();
    addFilesystem(next, [this, next, filesystems, done](bool added) {
        if (!added) {
            logAt("velmora::Cloud::addFilesystemsFrom", spdlog::level::err,
                  "Filesystem {} of type {} left out", next->getId(), next->getType());
        }
        if (filesystems->empty()) {
            if (done) {
                done(true);
            }
            return;
        }
        addFilesystemsFrom(filesystems, done);
    });
}

// As addFilesystem, with the key the folder's password yields in place of the account key, copied
// so the caller's bytes need not outlive the call.
void Cloud::addSecretFilesystem(std::shared_ptr<FilesystemData> filesystem,
                                const Bytes& passwordKey, BoolDone done) {
    assertOnLoop();
    auto wrapped = std::make_shared<const Bytes>(
        filesystem->getNodeKey() ? *filesystem->getNodeKey() : Bytes());
    auto key = std::make_shared<const KeyBytes>(passwordKey);
    cryptoManager_->decryptNodeKey(
        filesystem->getCrypto(), wrapped->empty() ? nullptr : wrapped.get(), key.get(),
        guard_.wrap([this, filesystem, wrapped, key, done](std::unique_ptr<Bytes> secretKey) {
            addSecretFilesystemUsingSecretKey(filesystem, std::move(secretKey), done);
        }));
}

void Cloud::addSecretFilesystemUsingSecretKey(std::shared_ptr<FilesystemData> filesystem,
                                              std::unique_ptr<Bytes> secretKey, BoolDone done) {
    assertOnLoop();
    // A null secret key means the password key did not unwrap the node key: done gets false and
    // nothing is stored.
    if (!secretKey) {
        logAt("velmora::Cloud::addSecretFilesystemUsingSecretKey", spdlog::level::debug,
              "Error setting up filesystem of type {}", filesystem->getType());
        deliver(done, false);
        return;
    }
    // A secret folder's file system key is wrapped under its node key, and it never goes to
    // the file: its keys must not outlive the session.
    Bytes wrapping = *secretKey;
    installFilesystem(std::move(filesystem), std::move(secretKey), false, wrapping,
                      std::move(done));
    // installFilesystem has copied the wrapping into its own holder before it returns, so this
    // local copy can be wiped while the unwrap is still pending.
    wipeKey(&wrapping);
}

}  // namespace velmora
