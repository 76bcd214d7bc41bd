#include "transfer/download_transfer_processor.h"

#include "database/mutable_transfer_data.h"
#include "filesystem/part_file.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
constexpr const char* kDownloadCompletionSite = "velmora::DownloadTransferProcessor";
}  // namespace

// The end of a download: the content's hash check, then the temporary file moved over the
// target, or removed.

Error DownloadTransferProcessor::checkContent() const {
    const auto* actual = signature_.getFullHash();
    const auto* expected = transfer_->getFullHash();
    if (!actual || !expected || !wholeFile()) {
        logAt(kDownloadCompletionSite, spdlog::level::err, "Unable to verify transfer data");
        return Error(kSuccess);
    }
    if (*actual != *expected) {
        logAt(kDownloadCompletionSite, spdlog::level::err, "Corrupt transfer data");
        return Error(kUnknownError);
    }
    logAt(kDownloadCompletionSite, spdlog::level::debug, "Transfer data correctly verified");
    return Error(kSuccess);
}

void DownloadTransferProcessor::closed() {
    spareBuffers_.clear();
    if (transfer_->getSize() == 0) {
        logAt(kDownloadCompletionSite, spdlog::level::debug,
              "Skipping data verification of zero-byte transfer");
        conclude(Error(kSuccess), "[trproc] Transfer finished");
        return;
    }
    conclude(checkContent(), "[trproc] Transfer finished");
}

void DownloadTransferProcessor::conclude(Error error, const char* line) {
    const auto target = transfer_->getFile();
    if (!error.isSuccess()) {
        removePart(error, line);
        return;
    }
    part_->commit(*filesystem_, inAttempt([this, target, line](bool ok) {
        if (!ok) {
            logAt(kDownloadCompletionSite, spdlog::level::err,
                  "Unable to move the downloaded data to {}", target);
            finishTransfer(Error(kIoError), "[trproc] Transfer finished with error");
            return;
        }
        finishTransfer(Error(kSuccess), line);
    }));
}

void DownloadTransferProcessor::removePart(Error error, const char* line) {
    part_->discard(*filesystem_,
                   inAttempt([this, error, line](bool) { finishTransfer(error, line); }));
}

std::function<void()> DownloadTransferProcessor::closedAfterDetach() {
    // The record was let go (cancelled) while its file was closing: the detach had no file to
    // abort, so the temporary file goes here.
    return [filesystem = filesystem_, part = part_] { part->discard(*filesystem, {}); };
}

}  // namespace velmora
