#include "metadata/metadata_processor.h"

#include "database/mutable_transfer_data.h"
#include "http/http_module.h"
#include "metadata/metadata_manager.h"
#include "transfer/transfer_kind.h"
#include "transfer/transfer_listener.h"
#include "velmora/log_site.h"
#include "velmora/transfer_data.h"

namespace velmora {
namespace {
constexpr const char* kMetadataProcessorSite = "velmora::MetadataProcessor";
// A blob request slower than 32 bytes per second over 64 seconds counts as failed, and after
// this many failed attempts the HTTP module reports it failed, so no transfer stays active.
constexpr std::int32_t kMetadataLowSpeedLimit = 32;
constexpr std::int32_t kMetadataLowSpeedTime = 64;
constexpr std::int32_t kHttpRetries = 5;
}  // namespace

MetadataProcessor::MetadataProcessor(std::int32_t kind, HttpModule* http, CryptoManager* crypto,
                                     FilesystemModule* filesystem, MetadataManager* manager)
    : kind_(kind),
      http_(http),
      crypto_(crypto),
      filesystem_(filesystem),
      manager_(manager),
      request_(std::make_unique<HttpRequest>()) {
    request_->tag = kind == kUpload ? "metadata upload" : "metadata download";
}

MetadataProcessor::~MetadataProcessor() {
    // The transport may still run, retry or report the request: it goes through its close,
    // which cancels it if it still runs and frees it once nothing holds it.
    transfer_.reset();
    request_->listener = nullptr;
    request_->userData.reset();
    http_->close(std::move(request_));
}

void MetadataProcessor::setTransfer(std::shared_ptr<MutableTransferData> transfer) {
    transfer_ = std::move(transfer);
    ++attempt_;
    transfer_->setStatus(kTransferActive);
    logAt(kMetadataProcessorSite, spdlog::level::debug, "[trproc] Transfer activated");
    sendNextRequests();
}

void MetadataProcessor::sendNextRequests() {
    if (!transfer_ || request_->busy) return;
    logAt(kMetadataProcessorSite, spdlog::level::debug, "[trproc] Sending request for metadata");
    sendNextRequest(request_.get());
}

void MetadataProcessor::send(std::vector<std::uint8_t> body) {
    const char* link = transfer_->getTransferLink();
    request_->url = link ? link : "";
    request_->body = std::move(body);
    request_->listener = this;
    request_->lowSpeedLimit = kMetadataLowSpeedLimit;
    request_->lowSpeedTime = kMetadataLowSpeedTime;
    request_->maxRetries = kHttpRetries;
    // A blob download's answer is the blob of the announced size and nothing more.
    const auto size = transfer_->getSize();
    request_->maxResponseSize =
        kind_ == kDownload && size > 0 ? static_cast<std::uint64_t>(size) : 0;
    request_->userData = transfer_;
    request_->busy = true;
    http_->send(request_.get());
}

bool MetadataProcessor::acceptAnswer(HttpRequest* request) {
    const bool mine = request->userData && request->userData == transfer_;
    request->busy = false;
    request->userData.reset();
    if (!mine) {
        logAt(kMetadataProcessorSite, spdlog::level::debug, "Transfer already finished");
        // The request of a cancelled record is free again: a waiting record may take it.
        if (!transfer_) manager_->checkPendingTransfers(kind_);
        return false;
    }
    const auto status = request->status.load();
    if (status < 200 || status > 299) {
        logAt(kMetadataProcessorSite, spdlog::level::err,
              "[trproc] Metadata request failed with status {}", status);
        finish(Error(kIoError));
        return false;
    }
    return true;
}

void MetadataProcessor::onHttpRequestProgress(HttpRequest* request, std::uint32_t downloaded,
                                              std::uint32_t uploaded,
                                              std::uint32_t downloadedNow,
                                              std::uint32_t uploadedNow) {
    (void)downloaded, (void)uploaded;
    if (!transfer_ || !request->userData) return;
    speed_.addBytes(kind_ == kUpload ? uploadedNow : downloadedNow);
}

void MetadataProcessor::addProgress(std::int64_t bytes) {
    transfer_->setProgress(transfer_->getProgress() + bytes);
}

void MetadataProcessor::finish(Error error) {
    auto transfer = std::move(transfer_);
    transfer_.reset();
    ++attempt_;
    if (!transfer) return;
    logAt(kMetadataProcessorSite, spdlog::level::debug, "[trproc] Completing transfer");
    transfer->setError(error);
    transfer->setStatus(kTransferFinished);
    logAt(
        kMetadataProcessorSite, error.isSuccess() ? spdlog::level::debug : spdlog::level::err, "{}",
        error.isSuccess() ? "[trproc] Transfer finished" : "[trproc] Transfer finished with error");
    if (auto* listener = transfer->getListener()) listener->onTransferFinish(transfer);
}

void MetadataProcessor::cancel() {
    transfer_.reset();
    ++attempt_;
    if (request_->busy && request_->userData) {
        request_->userData.reset();
        http_->cancel(request_.get());
    }
}

}  // namespace velmora
