/*
 * Runs one backup of a local folder. It finds the backup node, marks the backup running and
 * creates a snapshot node under it. It then registers the snapshot's file system in the cache,
 * scans the local folder into the snapshot, and finally encrypts and sends the snapshot's end
 * state. pendingFolders_ and pendingRequests_ count the asynchronous steps; the root listing
 * opened in the constructor is closed by every path that ends the start, or by the upload of the
 * local item. storing_ marks that the final state is on its way. cancelling_ marks a cancel that
 * stores the snapshot as cancelled before the run ends.
 */
#include "transfer/backup_folder_transfer_action.h"

#include <array>
#include <ctime>

#include "api/api_manager.h"
#include "backup/backup_manager.h"
#include "cloud/cloud.h"
#include "database/encrypted_node_data.h"
#include "database/filesystem_data.h"
#include "database/mutable_node_data.h"
#include "database/mutable_transfer_data.h"
#include "platform/local_time.h"
#include "transfer/node_creation.h"
#include "transfer/transfer_crypto.h"
#include "transfer/transfer_manager.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
constexpr const char* kBackupFolderTransferActionSite = "velmora::BackupFolderTransferAction";

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }
}  // namespace

// Appends the local start time, giving a name of the form "Name - YYYY_MM_DD HH_MM_SS". The zeroed
// stamp leaves the backup's name alone when the time cannot be converted.
std::string snapshotName(const std::string& backupName, std::int64_t start) {
    std::tm local{};
    std::array<char, 32> stamp{};
    if (toLocalTime(start, local)) {
        std::strftime(stamp.data(), stamp.size(), " - %Y_%m_%d %H_%M_%S", &local);
    }
    return backupName + stamp.data();
}

BackupFolderTransferAction::BackupFolderTransferAction(TransferManager& manager,
                                                       std::shared_ptr<MutableActionData> action,
                                                       ActionListener* callerListener)
    : UploadFolderTransferAction(manager, action, callerListener, Deferred{}) {
    // The root listing of the run, ended by the upload of the local item or by a failed start.
    ++pendingFolders_;
    // The run starts only once the backup node has been looked up.
    cloud().getNodeById(action->getNodeId2(),
                        guard([this](Cloud::NodePtr backup) { start(std::move(backup)); }));
}

BackupFolderTransferAction::~BackupFolderTransferAction() {
    logAt(kBackupFolderTransferActionSite, spdlog::level::debug,
          "Deleting BackupFolderTransferAction");
}

std::string BackupFolderTransferAction::localPath(const MutableNodeData& backup) const {
    const char* path = backup.getLpath();
    // The backup node's own local path wins; a missing or empty one falls back to the action's
    // text 5.
    return path && *path ? std::string(path) : getAction()->getText5String();
}

void BackupFolderTransferAction::start(std::shared_ptr<MutableNodeData> backup) {
    // If the run ended during the lookup, nothing more happens.
    if (endedMeanwhile(pendingFolders_, finishedLine())) return;
    Error error;
    if (!backup) {
        logAt(kBackupFolderTransferActionSite, spdlog::level::err,
              "[bfta] Backup node not found: {}", getAction()->getNodeId2());
        error = Error(kNotFound);
    } else if (!api().getBackupManager()->setBackupRunning(*getAction())) {
        logAt(kBackupFolderTransferActionSite, spdlog::level::warn,
              "[bfta] Backup already running: {}", backup->getName());
        error = Error(kServerIsBusy);
    }
    if (!error.isSuccess()) {
        getAction()->setError(error);
        // Both failures close the root listing and report finished and stopped, without creating a
        // snapshot.
        --pendingFolders_;
        notifyFinished();
        notifyStopped();
        return;
    }
    createSnapshot(std::move(backup));
}

void BackupFolderTransferAction::createSnapshot(std::shared_ptr<MutableNodeData> backup) {
    localPath_ = localPath(*backup);
    const auto start = now();
    auto snapshot = std::make_shared<MutableNodeData>();
    snapshot->setType(kNodeSnapshot);
    snapshot->setName(snapshotName(backup->getName(), start));
    if (const char* cron = backup->getCron()) snapshot->setCron(cron);
    snapshot->setLpath(localPath_);
    snapshot->setParent(backup->getId());
    snapshot->setStime(start);
    // The snapshot starts incomplete; checkProgress turns that into success only if no step has
    // changed it.
    snapshot->setStatus(static_cast<std::uint8_t>(kIncomplete));
    NodeCreation creation;
    creation.nodes = std::make_shared<TransferCrypto::NodeList>(1, snapshot);
    creation.parent = backup->getId();
    creation.clientId = api().getClientId();
    ++pendingRequests_;
    createNodes(
        creation,
        [this](bool encrypted) {
            --pendingRequests_;
            // A failed encryption is reported to snapshotCreated as kCryptographicError, and the
            // false result goes back to createNodes.
            if (!encrypted) {
                logAt(kBackupFolderTransferActionSite, spdlog::level::err,
                      "[bfta] Unable to encrypt the snapshot");
                snapshotCreated(NodeAnswer{Error(kCryptographicError), nullptr});
            }
            return encrypted;
        },
        [this](NodeAnswer created) {
            --pendingRequests_;
            snapshotCreated(std::move(created));
        });
}

void BackupFolderTransferAction::snapshotCreated(NodeAnswer created) {
    // Only a successful answer that is a snapshot node counts; anything else is treated as no
    // snapshot.
    auto node = created.error.isSuccess() ? created.mutableNode() : nullptr;
    if (node && node->getType() != kNodeSnapshot) node = nullptr;
    if (isFinished()) {
        // Cancelled before the snapshot existed: a snapshot made meanwhile is stored as
        // cancelled rather than left incomplete on the server.
        --pendingFolders_;
        logAt(kBackupFolderTransferActionSite, spdlog::level::debug, "{}", finishedLine());
        // When a state is already being stored, no second store starts.
        if (node && !storing_) {
            snapshot_ = std::make_shared<MutableNodeData>(*node);
            snapshot_->setStatus(static_cast<std::uint8_t>(kCancelled));
            snapshot_->setFtime(now());
            storeSnapshot(true);
        }
        notifyStopped();
        return;
    }
    if (!node) {
        // Without a snapshot the run cannot go on.
        logAt(kBackupFolderTransferActionSite, spdlog::level::err,
              "[bfta] Unable to create the snapshot");
        // A success answer without a usable node, e.g. a node of another type, ends as
        // kUnknownError.
        getAction()->setError(created.error.isSuccess() ? Error(kUnknownError) : created.error);
        --pendingFolders_;
        notifyFinished();
        notifyStopped();
        return;
    }
    snapshot_ = std::make_shared<MutableNodeData>(*node);
    // A snapshot starts a file system without a key of its own, which the service does not
    // send: the cache learns it here, so the nodes of the run can be wrapped inside it.
    auto filesystem = std::make_shared<FilesystemData>();
    // The file system id is the snapshot id shifted left by kRootShift.
    filesystem->setId(snapshot_->getId() << FilesystemData::kRootShift);
    filesystem->setType(kNodeSnapshot);
    filesystem->setCrypto(snapshot_->getScheme());
    ++pendingRequests_;
    cloud().storeFilesystem(filesystem, false, guard([this](bool) {
        --pendingRequests_;
        if (endedMeanwhile(pendingFolders_, finishedLine())) return;
        // A cancel during the store closes the root listing here; cancel itself stores the
        // cancelled snapshot.
        if (cancelling_) {
            --pendingFolders_;
            return;
        }
        uploadLocalItem(localPath_);
    }));
}

void BackupFolderTransferAction::uploadLocalItem(const std::string& path) {
    // The folder run scans the local path into the snapshot; the single-file run overrides this.
    scanFolder(path, snapshot_);
}

void BackupFolderTransferAction::onFolderCreated() {
    snapshot_->setNfolders(snapshot_->getNfolders() + 1);
}

// The error itself is unused. Any failed step marks the snapshot kIoError and adds one failure to
// number 3.
void BackupFolderTransferAction::onStepFailed(Error error) {
    (void)error;
    if (snapshot_) snapshot_->setStatus(static_cast<std::uint8_t>(kIoError));
    getAction()->setNumber3(getAction()->getNumber3() + 1);
}

Error BackupFolderTransferAction::runError() const {
    // The snapshot status doubles as the run's error code: kIncomplete turned kSuccess gives
    // success, and kIoError gives an I/O error.
    return Error(static_cast<ErrorCode>(snapshot_->getStatus()));
}

void BackupFolderTransferAction::onTransferFinish(std::shared_ptr<MutableTransferData> transfer) {
    // Only file transfers of an existing snapshot change its counts, e.g. a finished file adds 1
    // to nfiles and its size to size.
    if (transfer->getNodeType() == kNodeFile && snapshot_) {
        logAt(kBackupFolderTransferActionSite, spdlog::level::debug,
              "Finished transfer for {} with error {}", transfer->getFile(),
              transfer->getErrorString());
        if (!transfer->getError().isSuccess()) {
            snapshot_->setStatus(static_cast<std::uint8_t>(kIoError));
            snapshot_->setNtrerror(snapshot_->getNtrerror() + 1);
            getAction()->setNumber3(getAction()->getNumber3() + 1);
        } else {
            snapshot_->setNfiles(snapshot_->getNfiles() + 1);
            snapshot_->setSize(snapshot_->getSize() + transfer->getSize());
        }
    }
    TransferActionBase::onTransferFinish(transfer);
    // activeFiles_ drops for every finished transfer, whatever its node type.
    --activeFiles_;
    manager().onTransferFinish(transfer);
    checkProgress();
}

void BackupFolderTransferAction::checkProgress() {
    walkOn();
    logAt(kBackupFolderTransferActionSite, spdlog::level::debug,
          "Backup folder. Pending {} files, {} folders and {} stats", activeFiles_, pendingFolders_,
          pendingStats_);
    // Nothing more happens until the walk is done.
    if (!walkDone()) return;
    // With no snapshot, a store under way or a finished run, the action only reports stopped.
    if (!snapshot_ || storing_ || isFinished()) {
        notifyStopped();
        return;
    }
    // A kIoError set by a failed step is kept; only an untouched status becomes success.
    if (snapshot_->getStatus() == kIncomplete) snapshot_->setStatus(static_cast<std::uint8_t>(kSuccess));
    snapshot_->setFtime(now());
    storeSnapshot(false);
}

void BackupFolderTransferAction::storeSnapshot(bool cancelled) {
    // storing_ is set before the asynchronous encryption, so cancel and checkProgress do not start
    // a second store.
    storing_ = true;
    // The encryption works on a copy, so later changes to snapshot_ do not alter what is sent.
    auto snapshot = std::make_shared<MutableNodeData>(*snapshot_);
    ++pendingRequests_;
    nodeCrypto().encryptNode(snapshot, guard([this, snapshot, cancelled](
                                            std::shared_ptr<EncryptedNodeData> encrypted) {
        --pendingRequests_;
        if (!encrypted || !encrypted->getEncryptedAttributes()) {
            logAt(kBackupFolderTransferActionSite, spdlog::level::err,
                  "[bfta] Unable to encrypt the snapshot");
            snapshotStored(Error(kCryptographicError));
            return;
        }
        send(nodeAttributesRequest(snapshot, *encrypted->getEncryptedAttributes(),
                                   cancelled ? 1 : 0, api().getClientId()),
             [this](std::shared_ptr<Request> request) {
                 --pendingRequests_;
                 snapshotStored(nodeAnswer(*request).error);
             });
    }));
}

void BackupFolderTransferAction::snapshotStored(Error error) {
    if (!error.isSuccess()) {
        logAt(kBackupFolderTransferActionSite, spdlog::level::err,
              "[bfta] Unable to store the snapshot state: {}", error.getName());
    }
    // A run already finished only reports stopped.
    if (isFinished()) {
        notifyStopped();
        return;
    }
    if (cancelling_) {
        // A store started by cancel ends through the base cancel.
        TransferActionBase::cancel();
    } else {
        // A failed store leaves the server showing the snapshot incomplete: never a success.
        getAction()->setError(error.isSuccess() ? runError() : error);
        notifyFinished();
    }
    notifyStopped();
}

void BackupFolderTransferAction::cancel() {
    // A finished run goes straight to the base cancel.
    if (isFinished()) {
        TransferActionBase::cancel();
        return;
    }
    if (cancelling_) return;
    if (storing_) {
        // The run is complete and its final state is on its way; it ends with that.
        logAt(kBackupFolderTransferActionSite, spdlog::level::debug,
              "[bfta] Cancel ignored: the snapshot state is being stored");
        return;
    }
    cancelling_ = true;
    // Before the snapshot exists there is nothing to store, so the base cancel ends the run at
    // once.
    if (!snapshot_) {
        TransferActionBase::cancel();
        notifyStopped();
        return;
    }
    // Otherwise the snapshot is marked cancelled with its end time and stored, and snapshotStored
    // completes the cancel.
    snapshot_->setStatus(static_cast<std::uint8_t>(kCancelled));
    snapshot_->setFtime(now());
    storeSnapshot(true);
}

}  // namespace velmora
