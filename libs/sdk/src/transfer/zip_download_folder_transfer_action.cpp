#include "transfer/zip_download_folder_transfer_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "database/mutable_transfer_data.h"
#include "transfer/transfer_manager.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"
#include "zip/zip_module.h"

namespace velmora {
namespace {
constexpr const char* kZipDownloadFolderTransferActionSite =
    "velmora::ZipDownloadFolderTransferAction";
constexpr const char* kZipFolderFinished = "[zdfta] Transfer action is finished";
constexpr std::int32_t kZipEntriesByName = 1;

std::string upToLastSlash(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
}  // namespace

ZipDownloadFolderTransferAction::ZipDownloadFolderTransferAction(
    TransferManager& manager, std::shared_ptr<MutableActionData> action,
    ActionListener* callerListener)
    : ZipTransferActionBase(manager, action, callerListener),
      prefix_(upToLastSlash(action->getText5String())) {
    setStatus(kTransferActionPreparing);
    openArchive([this] { downloadFolder(getAction()->getNodeId2(), getAction()->getText5String()); });
}

ZipDownloadFolderTransferAction::~ZipDownloadFolderTransferAction() {
    logAt(kZipDownloadFolderTransferActionSite, spdlog::level::debug,
          "Deleting ZipDownloadFolderTransferAction");
}

void ZipDownloadFolderTransferAction::downloadFolder(std::uint64_t nodeId, const std::string& path) {
    logAt(kZipDownloadFolderTransferActionSite, spdlog::level::debug,
          "[zdfta] New folder transfer in ZIP folder download");
    ++pendingFolders_;
    cloud().getChildNodes(
        nodeId, kZipEntriesByName,
        guard([this, nodeId, path](std::shared_ptr<Cloud::NodeList> children) {
            if (endedMeanwhile(pendingFolders_, kZipFolderFinished))
                return;
            if (failed_) {
                --pendingFolders_;
                notifyStopped();
                return;
            }
            if (!children) {
                logAt(kZipDownloadFolderTransferActionSite, spdlog::level::err,
                      "[zdfta] Unable to get child nodes: {}", nodeId);
                countFailure(Error(kNotFound));
            } else if (children->empty()) {
                logAt(kZipDownloadFolderTransferActionSite, spdlog::level::debug,
                      "Creating empty folder: {}", path);
                ++pendingZip_;
                zip().entryFolder(archiveId_, entryName(path),
                                  guard([this](std::int32_t result) { zipStep(result); }));
            } else {
                forSafeChildren(*children, path,
                                [this](const MutableNodeData& child, const std::string& childPath) {
                                    if (child.getType() == kNodeFile) {
                                        downloadFile(child, childPath);
                                    } else {
                                        downloadFolder(child.getId(), childPath);
                                    }
                                });
            }
            if (--pendingFolders_ == 0) {
                setStatus(kTransferActionPending);
                manager().checkPendingTransfers(kDownload);
            }
            checkProgress();
        }));
}

void ZipDownloadFolderTransferAction::downloadFile(const MutableNodeData& node,
                                                   const std::string& path) {
    logAt(kZipDownloadFolderTransferActionSite, spdlog::level::debug,
          "[zdfta] New file transfer in ZIP folder download");
    auto record = newFileDownload(node);
    entries_[record] = entryName(path);
    queueRecord(std::move(record));
}

std::shared_ptr<MutableTransferData> ZipDownloadFolderTransferAction::getNextTransfer(
    bool& waiting) {
    if (entryRunning_) {
        waiting = false;
        return nullptr;
    }
    return TransferActionBase::getNextTransfer(waiting);
}

void ZipDownloadFolderTransferAction::onTransferStart(std::shared_ptr<MutableTransferData> transfer) {
    entryRunning_ = true;
    setStatus(kTransferActionActive);
    openEntry(transfer);
}

void ZipDownloadFolderTransferAction::onTransferProgress(
    std::shared_ptr<MutableTransferData> transfer) {
    rollUpProgress(transfer);
}

void ZipDownloadFolderTransferAction::onTransferFinish(std::shared_ptr<MutableTransferData> transfer) {
    TransferActionBase::onTransferFinish(transfer);
    entryRunning_ = false;
    --activeFiles_;
    entries_.erase(transfer);
    if (isFinished() || failed_) {
        manager().onTransferFinish(transfer);
        notifyStopped();
        return;
    }
    if (!transfer->getError().isSuccess()) {
        failed_ = true;
        entries_.clear();
        queue().clear();
        activeFiles_ = 0;
        manager().onTransferFinish(transfer);
        getAction()->setError(transfer->getError());
        // The failed entry is never closed: the archive goes, rather than list it as a file.
        closeArchive(true, kZipFolderFinished);
        return;
    }
    ++pendingZip_;
    zip().entryClose(archiveId_, guard([this](std::int32_t result) { zipStep(result); }));
    if (activeFiles_ > 0) setStatus(kTransferActionPending);
    manager().onTransferFinish(transfer);
    checkProgress();
}

void ZipDownloadFolderTransferAction::checkProgress() {
    logAt(kZipDownloadFolderTransferActionSite, spdlog::level::debug,
          "ZIP folder download. Pending {} files and {} folders", activeFiles_, pendingFolders_);
    if (pendingFolders_ != 0 || activeFiles_ != 0 || closing_) return;
    closeArchive(false, kZipFolderFinished);
}

void ZipDownloadFolderTransferAction::cancel() {
    if (archiveOpen() && !isFinished()) {
        logAt(kZipDownloadFolderTransferActionSite, spdlog::level::debug,
              "Closing ZIP file for cancellation");
        closing_ = true;
        ++pendingZip_;
        zip().abort(archiveId_, guard([this](std::int32_t) {
            --pendingZip_;
            archiveId_ = 0;
            logAt(kZipDownloadFolderTransferActionSite, spdlog::level::debug,
                  "ZIP file closed for cancellation");
            notifyStopped();
        }));
    } else {
        logAt(kZipDownloadFolderTransferActionSite, spdlog::level::debug,
              "ZIP file is closed. Terminating cancelled ZIP download");
    }
    TransferActionBase::cancel();
    notifyStopped();
}

}  // namespace velmora
