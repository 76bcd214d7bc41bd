/*
 * Walks a cloud folder tree into a local folder: the constructor starts the TreeWalk, which calls
 * listFolder for each folder it reaches and walkFile for each file. listFolder makes the local
 * folder, then lists its children by name and feeds them back to the walk; walkFile queues one
 * download record. Every ended folder step and every finished record calls checkProgress, which
 * lets the walk go on and ends the action once nothing is outstanding. pendingFolders_ and
 * activeFiles_ are the counters that set both the walk's pace and the end.
 */
#include "transfer/download_folder_transfer_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "database/mutable_transfer_data.h"
#include "filesystem/libuv_filesystem.h"
#include "transfer/transfer_manager.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
constexpr const char* kDownloadFolderTransferActionSite = "velmora::DownloadFolderTransferAction";
constexpr const char* kFolderFinished = "[dfta] Transfer action is finished";
constexpr std::int32_t kByName = 1;
}  // namespace

DownloadFolderTransferAction::DownloadFolderTransferAction(TransferManager& manager,
                                                           std::shared_ptr<MutableActionData> action,
                                                           ActionListener* callerListener)
    : TransferActionBase(manager, action, callerListener, kDownload),
      walk_(*this, action->getNodeId2(), action->getText5String(), kWalkAhead) {
    // The walk moves only when walkOn is called: once here to start it, then from every
    // checkProgress.
    walk_.walkOn();
}

DownloadFolderTransferAction::~DownloadFolderTransferAction() {
    logAt(kDownloadFolderTransferActionSite, spdlog::level::debug,
          "Deleting DownloadFolderTransferAction");
}

void DownloadFolderTransferAction::listFolder(std::uint64_t nodeId, const std::string& path) {
    logAt(kDownloadFolderTransferActionSite, spdlog::level::debug,
          "[dfta] New folder transfer in folder download");
    // Counted before the mkdir so the action cannot look finished while this step runs; each path
    // below either takes it back itself or hands it to endedMeanwhile.
    ++pendingFolders_;
    api().getFilesystem()->mkdir(
        path, guard([this, nodeId, path](bool created) {
            if (endedMeanwhile(pendingFolders_, kFolderFinished))
                return;
            // A folder that cannot be made counts as a failure and is never listed, so none of its
            // files are downloaded; the rest of the tree goes on.
            if (!created) {
                logAt(kDownloadFolderTransferActionSite, spdlog::level::err,
                      "[dfta] Unable to create folder: {}", path);
                countFailure(Error(kIoError));
                --pendingFolders_;
                checkProgress();
                return;
            }
            cloud().getChildNodes(
                nodeId, kByName,
                guard([this, nodeId, path](std::shared_ptr<Cloud::NodeList> children) {
                    if (endedMeanwhile(pendingFolders_, kFolderFinished))
                        return;
                    if (!children) {
                        logAt(kDownloadFolderTransferActionSite, spdlog::level::err,
                              "[dfta] Unable to get child nodes: {}", nodeId);
                        countFailure(Error(kNotFound));
                    } else {
                        // The children go back to the walk, which takes their folders and files
                        // (through walkable) at its own pace.
                        walk_.listed(std::move(children), path);
                    }
                    // Taken back only after listed, so checkProgress already sees the new children
                    // in the walk when it tests for the end.
                    --pendingFolders_;
                    checkProgress();
                }));
        }));
}

void DownloadFolderTransferAction::walkFile(const MutableNodeData& node,
                                            const std::string& path) {
    logAt(kDownloadFolderTransferActionSite, spdlog::level::debug,
          "[dfta] New file transfer in folder download");
    auto record = newFileDownload(node);
    record->setFile(path);
    queueRecord(std::move(record));
}

void DownloadFolderTransferAction::onTransferProgress(std::shared_ptr<MutableTransferData> transfer) {
    rollUpProgress(transfer);
}

void DownloadFolderTransferAction::onTransferFinish(std::shared_ptr<MutableTransferData> transfer) {
    TransferActionBase::onTransferFinish(transfer);
    if (!transfer->getError().isSuccess()) countFailure(transfer->getError());
    --activeFiles_;
    manager().onTransferFinish(transfer);
    checkProgress();
}

void DownloadFolderTransferAction::cancel() {
    TransferActionBase::cancel();
    notifyStopped();
}

void DownloadFolderTransferAction::checkProgress() {
    walk_.walkOn();
    logAt(kDownloadFolderTransferActionSite, spdlog::level::debug,
          "Download folder. Pending {} files and {} folders", activeFiles_, pendingFolders_);
    // All three must hold: zero counts alone may only mean the walk has not handed out its next
    // folders or files yet.
    if (pendingFolders_ == 0 && activeFiles_ == 0 && walk_.finished()) {
        notifyFinished();
        notifyStopped();
    }
}

}  // namespace velmora
