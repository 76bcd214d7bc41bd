/*
 * Downloads a folder tree into one archive in two TreeWalk passes that share the walk_ slot. The
 * constructor opens the archive and starts the folder walk. listFolder fetches each listing and
 * hands it to onListing, and checkProgress swaps in the file walk once every folder is listed.
 * During the file walk, walkFile queues a record per file and keeps its entry name in entries_.
 * getNextTransfer lets one record run at a time, because onTransferStart opens its entry and
 * onTransferFinish closes it. pendingFolders_, activeFiles_ and pendingZip_ feed
 * pendingAsyncRequests, so the action stays alive while callbacks are still due.
 */
#include "transfer/zip_download_folder_transfer_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "database/mutable_transfer_data.h"
#include "transfer/safe_node_name.h"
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

// Keeps the path up to and including its last slash, so entry names drop the folder above the
// downloaded one; e.g. "a/b/photos" gives "a/b/", and entryName then turns "a/b/photos/x.jpg" into
// "photos/x.jpg". A path with no slash gives an empty prefix, so names stay whole.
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
    // The folder walk starts only once the archive id exists, because an empty folder's listing
    // writes its entry into the archive straight away.
    openArchive([this] {
        walk_ = std::make_unique<TreeWalk>(static_cast<TreeWalk::Walker&>(*this),
                                           getAction()->getNodeId2(),
                                           getAction()->getText5String(), kWalkAhead);
        walk_->walkOn();
    });
}

ZipDownloadFolderTransferAction::~ZipDownloadFolderTransferAction() {
    logAt(kZipDownloadFolderTransferActionSite, spdlog::level::debug,
          "Deleting ZipDownloadFolderTransferAction");
}

void ZipDownloadFolderTransferAction::listFolder(std::uint64_t nodeId, const std::string& path) {
    if (!walkingFiles_) {
        logAt(kZipDownloadFolderTransferActionSite, spdlog::level::debug,
              "[zdfta] New folder transfer in ZIP folder download");
    }
    // Counted before the request, so checkProgress never sees zero listings pending while one is
    // still due.
    ++pendingFolders_;
    cloud().getChildNodes(
        nodeId, kZipEntriesByName,
        guard([this, nodeId, path](std::shared_ptr<Cloud::NodeList> children) {
            if (endedMeanwhile(pendingFolders_, kZipFolderFinished))
                return;
            // After a file failed, a late listing adds nothing: only its count is released and the
            // action tries to stop.
            if (failed_) {
                --pendingFolders_;
                notifyStopped();
                return;
            }
            onListing(std::move(children), nodeId, path);
            --pendingFolders_;
            checkProgress();
        }));
}

void ZipDownloadFolderTransferAction::onListing(std::shared_ptr<TreeWalk::Children> children,
                                                std::uint64_t nodeId, const std::string& path) {
    if (walkingFiles_) {
        // What the first walk found missing or empty has been told and written already.
        walk_->listed(std::move(children), path);
        return;
    }
    // A null list means the listing failed: the folder counts as a failure with kNotFound, and
    // nothing is handed to the walk for it.
    if (!children) {
        logAt(kZipDownloadFolderTransferActionSite, spdlog::level::err,
              "[zdfta] Unable to get child nodes: {}", nodeId);
        countFailure(Error(kNotFound));
    } else if (children->empty()) {
        logAt(kZipDownloadFolderTransferActionSite, spdlog::level::debug,
              "Creating empty folder: {}", path);
        // An empty folder gets a folder entry now, while no file entry can be open; zipStep
        // releases the count.
        ++pendingZip_;
        zip().entryFolder(archiveId_, entryName(path),
                          guard([this](std::int32_t result) { zipStep(result); }));
    } else {
        walk_->listed(std::move(children), path);
    }
}

bool ZipDownloadFolderTransferAction::walkable(const MutableNodeData& child) {
    // A name that is no safe entry is told (and counted) once, on the walk that makes records.
    return walkingFiles_ ? safeChild(child) : isSafeNodeName(child.getName());
}

void ZipDownloadFolderTransferAction::walkFile(const MutableNodeData& node,
                                               const std::string& path) {
    // The folder walk reaches files too, but only the file walk makes records for them.
    if (!walkingFiles_) return;
    logAt(kZipDownloadFolderTransferActionSite, spdlog::level::debug,
          "[zdfta] New file transfer in ZIP folder download");
    auto record = newFileDownload(node);
    // The entry name is stored before the record is queued, so entryOf finds it when the record
    // starts.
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
    // Set before the entry opens, so getNextTransfer hands out no second record while this entry
    // is open.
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
    // Once the action is finished, or a file already failed, nothing more is written: the record
    // is only handed back and the action tries to stop.
    if (isFinished() || failed_) {
        manager().onTransferFinish(transfer);
        notifyStopped();
        return;
    }
    // The first failed file drops every queued record and entry name and zeroes the file count, so
    // checkProgress can no longer start anything.
    if (!transfer->getError().isSuccess()) {
        failed_ = true;
        entries_.clear();
        queue().clear();
        activeFiles_ = 0;
        manager().onTransferFinish(transfer);
        countFailure(transfer->getError());
        // The failed entry is never closed: the archive goes, rather than list it as a file.
        closeArchive(true, kZipFolderFinished);
        return;
    }
    // The finished entry is closed before checkProgress can let the next record start and open its
    // own entry.
    ++pendingZip_;
    zip().entryClose(archiveId_, guard([this](std::int32_t result) { zipStep(result); }));
    // While files, listings or walk steps remain, the status goes back to pending.
    if (activeFiles_ > 0 || pendingFolders_ > 0 || (walk_ && !walk_->finished())) {
        setStatus(kTransferActionPending);
    }
    manager().onTransferFinish(transfer);
    checkProgress();
}

void ZipDownloadFolderTransferAction::checkProgress() {
    // Once closing_ is set, the walk is not advanced, so no new records appear while the archive
    // closes.
    if (walk_ && !closing_) {
        walk_->walkOn();
        // The switch happens once, when the folder walk is done, no listing is outstanding, and
        // the action has neither finished nor failed.
        if (!walkingFiles_ && pendingFolders_ == 0 && walk_->finished() && !walkEnded()) {
            // Every folder is listed and every empty one written: the files follow.
            walkingFiles_ = true;
            setStatus(kTransferActionPending);
            // The file walk starts again from the same root and path as the folder walk;
            // checkPendingTransfers then lets the manager pick up its first records.
            walk_ = std::make_unique<TreeWalk>(static_cast<TreeWalk::Walker&>(*this),
                                               getAction()->getNodeId2(),
                                               getAction()->getText5String(), kWalkAhead);
            walk_->walkOn();
            manager().checkPendingTransfers(kDownload);
        }
    }
    logAt(kZipDownloadFolderTransferActionSite, spdlog::level::debug,
          "ZIP folder download. Pending {} files and {} folders", activeFiles_, pendingFolders_);
    // The archive closes only when the file walk is done and no listing or file remains; e.g. with
    // one file still running, activeFiles_ is 1 and the method returns.
    if (!walkingFiles_ || pendingFolders_ != 0 || activeFiles_ != 0 || closing_ ||
        (walk_ && !walk_->finished())) {
        return;
    }
    closeArchive(false, kZipFolderFinished);
}

void ZipDownloadFolderTransferAction::cancel() {
    // Only an open archive of an unfinished action is aborted; an archive that is already closing
    // is left to its close.
    if (archiveOpen() && !isFinished()) {
        logAt(kZipDownloadFolderTransferActionSite, spdlog::level::debug,
              "Closing ZIP file for cancellation");
        // Set before the abort is sent, so checkProgress and closeArchive do not start a close of
        // their own.
        closing_ = true;
        ++pendingZip_;
        zip().abort(archiveId_, guard([this](std::int32_t) {
            --pendingZip_;
            // Zeroed so that archiveOpen stays false after the abort returns.
            archiveId_ = 0;
            logAt(kZipDownloadFolderTransferActionSite, spdlog::level::debug,
                  "ZIP file closed for cancellation");
            notifyStopped();
        }));
    } else {
        logAt(kZipDownloadFolderTransferActionSite, spdlog::level::debug,
              "ZIP file is closed. Terminating cancelled ZIP download");
    }
    // The base cancel runs in both branches, and the action tries to stop at once; if an abort is
    // pending, its count holds the action until the abort returns.
    TransferActionBase::cancel();
    notifyStopped();
}

}  // namespace velmora
