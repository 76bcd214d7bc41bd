/*
 * Wraps one file download in a one-entry archive. The constructor opens the archive and only then
 * makes the file's record. onTransferStart opens the entry, the base class appends each chunk, and
 * onTransferFinish closes the entry and then the archive, or aborts the archive on error.
 * activeFiles_ is 1 from the record until its finish, and together with pendingZip_ it keeps the
 * action alive until every ZIP callback has come back.
 */
#include "transfer/zip_single_download_transfer_action.h"

#include "database/mutable_transfer_data.h"
#include "transfer/transfer_manager.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"
#include "zip/zip_module.h"

namespace velmora {
namespace {
constexpr const char* kZipSingleDownloadTransferActionSite =
    "velmora::ZipSingleDownloadTransferAction";
constexpr const char* kZipSingleFinished = "[zsdta] Transfer action is finished";

// Takes the last part of the path as the entry name; e.g. "docs/report.pdf" gives "report.pdf",
// and a path with no slash is used whole.
std::string afterLastSlash(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

ZipSingleDownloadTransferAction::ZipSingleDownloadTransferAction(
    TransferManager& manager, std::shared_ptr<MutableActionData> action,
    ActionListener* callerListener)
    : ZipTransferActionBase(manager, action, callerListener),
      entryName_(afterLastSlash(action->getText5String())) {
    logAt(kZipSingleDownloadTransferActionSite, spdlog::level::debug,
          "[sta] New single ZIP transfer action");
    // The one file counts as active from its record on: a cancel while the archive is still
    // opening has no record to end, and the open's own count keeps the action until it returns.
    openArchive([this] { createRecord(); });
}

ZipSingleDownloadTransferAction::~ZipSingleDownloadTransferAction() {
    logAt(kZipSingleDownloadTransferActionSite, spdlog::level::debug,
          "Deleting ZipSingleDownloadTransferAction");
}

void ZipSingleDownloadTransferAction::createRecord() {
    logAt(kZipSingleDownloadTransferActionSite, spdlog::level::debug,
          "[sta] Creating single ZIP transfer");
    ++activeFiles_;
    auto action = getAction();
    auto record = newRecord();
    record->setNodeId(action->getNodeId2());
    const auto size = action->getFileSize();
    record->setSize(size);
    // The record covers the whole file, offsets 0 to size, and reading starts at 0.
    record->setStartOffset(0);
    record->setEndOffset(size);
    record->setNextOffset(0);
    record->setScheme(action->getCryptoScheme());
    record->setKey(action->getKeyMaterial(key_slot::kKey));
    // When the action has a text 3, it becomes the record's transfer link.
    if (const char* link = action->getText3()) record->setTransferLink(link);
    action->setValue1(size);
    queueRecord(std::move(record));
}

void ZipSingleDownloadTransferAction::onTransferStart(std::shared_ptr<MutableTransferData> transfer) {
    setStatus(kTransferActionActive);
    openEntry(transfer);
}

void ZipSingleDownloadTransferAction::onTransferProgress(
    std::shared_ptr<MutableTransferData> transfer) {
    reportFileProgress(transfer);
}

void ZipSingleDownloadTransferAction::onTransferFinish(std::shared_ptr<MutableTransferData> transfer) {
    TransferActionBase::onTransferFinish(transfer);
    // Set to 0, not decremented, since this action only ever has its one record.
    activeFiles_ = 0;
    manager().onTransferFinish(transfer);
    // A finish that comes after the action already finished writes nothing more; the action only
    // tries to stop.
    if (isFinished()) {
        notifyStopped();
        return;
    }
    if (!transfer->getError().isSuccess()) {
        // The record's error becomes the action's before the abort, and the abort keeps it, since
        // closeArchive only adds kIoError on a close.
        getAction()->setError(transfer->getError());
        closeArchive(true, kZipSingleFinished);
        return;
    }
    // The entry close is sent before the archive close, so both go to the ZIP module in that
    // order.
    ++pendingZip_;
    zip().entryClose(archiveId_, guard([this](std::int32_t result) { zipStep(result); }));
    closeArchive(false, kZipSingleFinished);
}

void ZipSingleDownloadTransferAction::cancel() {
    if (archiveOpen() && !isFinished()) {
        // Nothing of a cancelled download stays on disk. (An archive already closing after the
        // download succeeded is whole and is left to its close.)
        closeArchive(true, kZipSingleFinished);
    }
    TransferActionBase::cancel();
    notifyStopped();
}

}  // namespace velmora
