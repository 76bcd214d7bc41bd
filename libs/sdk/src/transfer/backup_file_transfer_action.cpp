/*
 * Runs a backup whose local item is a single file. It reuses the folder run's snapshot creation
 * and final store, but replaces the folder scan with one stat and one upload. The root listing
 * count that the base constructor opens is closed after the stat, and pendingStats_ counts the
 * stat while it is outstanding. Transfer events feed the action's progress. Once the file's own
 * error is recorded, it replaces the snapshot status as the run's error.
 */
#include "transfer/backup_file_transfer_action.h"

#include "api/api_manager.h"
#include "database/mutable_node_data.h"
#include "database/mutable_transfer_data.h"
#include "filesystem/libuv_filesystem.h"
#include "transfer/transfer_manager.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
constexpr const char* kBackupFileTransferActionSite = "velmora::BackupFileTransferAction";
}  // namespace

BackupFileTransferAction::BackupFileTransferAction(TransferManager& manager,
                                                   std::shared_ptr<MutableActionData> action,
                                                   ActionListener* callerListener)
    : BackupFolderTransferAction(manager, std::move(action), callerListener) {
    logAt(kBackupFileTransferActionSite, spdlog::level::debug, "[sta] New single transfer action");
}

BackupFileTransferAction::~BackupFileTransferAction() {
    logAt(kBackupFileTransferActionSite, spdlog::level::debug, "Deleting BackupFileTransferAction");
}

void BackupFileTransferAction::uploadLocalItem(const std::string& path) {
    ++pendingStats_;
    api().getFilesystem()->stat(path, guard([this, path](std::int32_t kind, std::int64_t,
                                                         std::uint64_t size, bool ok) {
        --pendingStats_;
        // A run that ended while the stat was out uploads nothing.
        if (endedMeanwhile(pendingFolders_, finishedLine())) return;
        // A failed stat, or anything but a regular file, fails the step with kIoError. The error
        // is kept in fileError_, so runError reports it instead of the snapshot status.
        if (!ok || kind != kRegularFileKind) {
            logAt(kBackupFileTransferActionSite, spdlog::level::err,
                  "[ufta] Unable to get file data: {}", path);
            fileError_ = Error(kIoError);
            onStepFailed(fileError_);
        } else {
            // The upload goes into the run's snapshot, using the size the stat reported.
            uploadFile(path, static_cast<std::int64_t>(size), snapshot()->getId());
        }
        // The root listing opened in the base constructor closes here on both branches, so
        // checkProgress can see the walk end.
        --pendingFolders_;
        checkProgress();
    }));
}

void BackupFileTransferAction::onTransferStart(std::shared_ptr<MutableTransferData> transfer) {
    TransferActionBase::onTransferStart(transfer);
    setStatus(kTransferActionActive);
}

void BackupFileTransferAction::onTransferProgress(std::shared_ptr<MutableTransferData> transfer) {
    TransferActionBase::onTransferProgress(transfer);
    manager().onTransferProgress(transfer);
    // Value 2 carries the single file's progress as the transfer reports it.
    getAction()->setValue2(transfer->getProgress());
    manager().onActionProgress(getAction());
}

void BackupFileTransferAction::onTransferFinish(std::shared_ptr<MutableTransferData> transfer) {
    // The file's own error is the run's: the caller learns why the backup failed.
    if (!transfer->getError().isSuccess()) fileError_ = transfer->getError();
    BackupFolderTransferAction::onTransferFinish(std::move(transfer));
}

Error BackupFileTransferAction::runError() const {
    // A failed stat or upload wins. Otherwise the snapshot status decides, e.g. kSuccess after a
    // clean run.
    return fileError_.isSuccess() ? BackupFolderTransferAction::runError() : fileError_;
}

}  // namespace velmora
