/*
 * Holds the archive state that both ZIP downloads share, and wraps every ZIP module call in one
 * pattern: raise pendingZip_, make the call, then in the guarded callback lower the count and, if
 * the action finished meanwhile, try to stop. openArchive must succeed before any entry can be
 * opened. onTransferData feeds each record's chunks to entryWrite, and closeArchive ends the
 * archive once and finishes the action. archiveFailed_ gathers any negative result, so the final
 * close can fail the action.
 */
#include "transfer/zip_transfer_action_base.h"

#include "api/api_manager.h"
#include "database/mutable_transfer_data.h"
#include "transfer/transfer_manager.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"
#include "zip/zip_module.h"

#include <algorithm>

namespace velmora {
namespace {
constexpr const char* kZipTransferActionBaseSite = "velmora::ZipTransferAction";
}  // namespace

ZipTransferActionBase::ZipTransferActionBase(TransferManager& manager,
                                             std::shared_ptr<MutableActionData> action,
                                             ActionListener* callerListener)
    : TransferActionBase(manager, std::move(action), callerListener, kDownload) {}

ZipModule& ZipTransferActionBase::zip() const { return *api().getZipModule(); }

void ZipTransferActionBase::openArchive(std::function<void()> opened) {
    ++pendingZip_;
    zip().open(getAction()->getText5String() + ".zip",
               guard([this, opened = std::move(opened)](std::int32_t result) {
                   --pendingZip_;
                   // An open that returns after the action finished: a positive result is a live
                   // archive id, so it is aborted at once, and the action tries to stop both now
                   // and again once the abort returns.
                   if (isFinished()) {
                       if (result > 0) {
                           ++pendingZip_;
                           zip().abort(result, guard([this](std::int32_t) {
                               --pendingZip_;
                               notifyStopped();
                           }));
                       }
                       notifyStopped();
                       return;
                   }
                   // Zero or a negative result is a failed open. The action finishes with
                   // kIoError, and activeFiles_ is zeroed, since no record can follow.
                   if (result <= 0) {
                       logAt(kZipTransferActionBaseSite, spdlog::level::err,
                             "[trproc] Unable to create ZIP file {}",
                             getAction()->getText5String());
                       getAction()->setError(Error(kIoError));
                       activeFiles_ = 0;
                       notifyFinished();
                       notifyStopped();
                       return;
                   }
                   archiveId_ = result;
                   opened();
               }));
}

void ZipTransferActionBase::zipStep(std::int32_t result) {
    --pendingZip_;
    // Only a negative result marks the archive failed; zero and positive results count as success.
    if (result < 0) archiveFailed_ = true;
    if (isFinished()) notifyStopped();
}

void ZipTransferActionBase::openEntry(const std::shared_ptr<MutableTransferData>& transfer) {
    ++pendingZip_;
    // The size hint goes through max with 0, so a negative size is sent as 0 rather than wrapping
    // to a huge unsigned number.
    zip().entryOpen(archiveId_, entryOf(transfer),
                    guard([this](std::int32_t result) { zipStep(result); }),
                    static_cast<std::uint64_t>(std::max<std::int64_t>(transfer->getSize(), 0)));
}

void ZipTransferActionBase::onTransferData(std::shared_ptr<MutableTransferData> transfer,
                                           std::function<void(bool ok)> taken) {
    // Progress is reported for every chunk, empty ones included.
    onTransferProgress(transfer);
    auto& buffer = transfer->buffer();
    // An empty buffer is taken at once, without a ZIP call.
    if (buffer.empty()) {
        taken(true);
        return;
    }
    logAt(kZipTransferActionBaseSite, spdlog::level::debug, "Adding {} bytes to ZIP entry: {}",
          buffer.size(), entryOf(transfer));
    // The bytes are moved out and the buffer cleared, so it is left empty for the next chunk
    // whatever state the move left it in.
    std::vector<std::uint8_t> bytes = std::move(buffer);
    buffer.clear();
    ++pendingZip_;
    zip().entryWrite(archiveId_, std::move(bytes),
                     guard([this, taken = std::move(taken)](std::int32_t result) {
                         --pendingZip_;
                         if (result < 0) {
                             archiveFailed_ = true;
                             logAt(kZipTransferActionBaseSite, spdlog::level::err,
                                   "[trproc] Error writting to ZIP file {}", result);
                         }
                         // A failed write fails the record (error kIoError) through its processor.
                         taken(result >= 0);
                         if (isFinished()) notifyStopped();
                     }));
}

void ZipTransferActionBase::closeArchive(bool abort, const char* finishedLine) {
    // Set first, so archiveOpen turns false and the subclasses' cancel and checkProgress do not
    // close the archive again.
    closing_ = true;
    ++pendingZip_;
    auto done = guard([this, finishedLine, abort](std::int32_t result) {
        --pendingZip_;
        archiveId_ = 0;
        // A close (not an abort) that failed, or an earlier failed ZIP step, fails the action with
        // kIoError unless it already has an error; e.g. an entryWrite returning -1 sets
        // archiveFailed_, and the later close then sets kIoError.
        if (!abort && (result < 0 || archiveFailed_) && getAction()->getError().isSuccess()) {
            getAction()->setError(Error(kIoError));
        }
        // An action that was already finished is only logged, so it is never finished twice.
        if (isFinished()) {
            logAt(kZipTransferActionBaseSite, spdlog::level::debug, "{}", finishedLine);
        } else {
            notifyFinished();
        }
        notifyStopped();
    });
    if (abort) {
        zip().abort(archiveId_, std::move(done));
    } else {
        zip().close(archiveId_, std::move(done));
    }
}

}  // namespace velmora
