/*
 * Base of the upload and download processors. Each runs one transfer record at a time with a fixed
 * pool of reusable HTTP requests. setTransfer starts a record under a new attempt and calls
 * attach. Chunks then go out through sendNextRequests and sendChunk while requests are free, and
 * progress is the bytes done plus the bytes in flight. checkCompletion closes the file, if one is
 * held, and finishTransfer detaches and reports. API requests and encryption callbacks are tied to
 * the attempt, so answers that arrive after a detach are dropped. A processor that turns idle
 * posts a scheduling pass to its owner.
 */
#include "transfer/transfer_processor.h"

#include "api/api_manager.h"
#include "database/mutable_transfer_data.h"
#include "filesystem/file.h"
#include "http/http_module.h"
#include "http/http_request.h"
#include "loop/loop.h"
#include "request/network_request.h"
#include "transfer/node_creation.h"
#include "transfer/transfer_kind.h"
#include "transfer/transfer_listener.h"
#include "transfer/transfer_manager.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
constexpr const char* kTransferProcessorSite = "velmora::TransferProcessor";
// A chunk attempt slower than 32 bytes per second over 64 seconds counts as failed.
constexpr std::int32_t kLowSpeedLimit = 32;
constexpr std::int32_t kLowSpeedTime = 64;
// Failed attempts of one chunk request after which the HTTP module reports it failed, so that
// a chunk the storage keeps refusing ends the transfer instead of stalling it.
constexpr std::int32_t kChunkHttpRetries = 5;
}  // namespace

TransferProcessor::TransferProcessor(std::int32_t kind, HttpModule* http, CryptoManager* crypto,
                                     TransferCrypto* nodeCrypto, FilesystemModule* filesystem,
                                     TransferManager* owner, ApiManager* manager)
    : kind_(kind),
      http_(http),
      crypto_(crypto),
      nodeCrypto_(nodeCrypto),
      filesystem_(filesystem),
      owner_(owner),
      manager_(manager) {
    // The pool has a fixed size and its requests are reused for every chunk; the tag only names
    // the direction.
    for (auto& request : pool_) {
        request = std::make_unique<HttpRequest>();
        request->tag = kind == kUpload ? "upload" : "download";
    }
}

TransferProcessor::~TransferProcessor() {
    // The transport may still run, retry or report a request of the pool: each goes through its
    // close, which cancels what still runs and frees the request once nothing holds it.
    for (auto& request : pool_) {
        // The listener and the chunk are cleared first, so the request handed to close no longer
        // names this processor or its chunk.
        request->listener = nullptr;
        request->userData.reset();
        http_->close(std::move(request));
    }
}

void TransferProcessor::setTransfer(std::shared_ptr<MutableTransferData> transfer) {
    assertLoopThread(loop());
    // A null record means detach.
    if (!transfer) {
        detach();
        return;
    }
    transfer_ = std::move(transfer);
    // A new attempt is started, and answers are checked against it by current(), so anything begun
    // for an earlier record is ignored. The counters and the in-flight bytes start from zero.
    newAttempt();
    completed_ = 0;
    done_ = 0;
    inFlight_.clear();
    transfer_->setStatus(kTransferActive);
    if (auto* listener = transfer_->getListener()) {
        listener->onTransferStart(transfer_);
    }
    // The listener may detach or finish the record inside onTransferStart, so transfer_ is checked
    // again before attach.
    if (transfer_) {
        attach();
    }
}

bool TransferProcessor::detachTransfer(const std::shared_ptr<MutableTransferData>& transfer) {
    assertLoopThread(loop());
    // Only the record this processor runs now is detached. A null record or an older one returns
    // false and changes nothing.
    if (!transfer || transfer != transfer_) {
        return false;
    }
    detach();
    return true;
}

void TransferProcessor::detach() {
    transfer_.reset();
    newAttempt();
    completed_ = 0;
    done_ = 0;
    inFlight_.clear();
    cancelRequests();
    detached();
    if (file_) {
        // The file moves into a shared pointer held by its own abort callback, so it lives until
        // abort reports. The scheduling pass is requested from that callback, which is guarded in
        // case the processor is gone.
        std::shared_ptr<File> file(std::move(file_));
        file->abort(guard_.wrap([this, file](bool) {
            if (isIdle()) {
                requestSchedule();
            }
        }));
        return;
    }
    requestSchedule();
}

Loop* TransferProcessor::loop() const {
    return manager_ ? manager_->getLoop() : nullptr;
}

bool TransferProcessor::isIdle() const {
    assertLoopThread(loop());
    // A retrying record does not keep the processor busy; a processor with any busy request or an
    // open file is never idle.
    if (transfer_ && transfer_->getStatus() != kTransferRetrying) {
        return false;
    }
    for (const auto& request : pool_) {
        if (request->busy) {
            return false;
        }
    }
    return !file_;
}

void TransferProcessor::cancelRequests() {
    assertLoopThread(loop());
    for (auto& request : pool_) {
        // Only busy requests that still carry a chunk are cancelled. userData is reset first, so
        // onHttpRequestProgress ignores any later report of that request.
        if (request->busy && request->userData) {
            request->userData.reset();
            http_->cancel(request.get());
        }
    }
    inFlight_.clear();
}

void TransferProcessor::requestSchedule() {
    // Without an owner, no pass is requested.
    if (!owner_) {
        return;
    }
    // Posted, so that a processor that detached inside one of its own calls is not handed the
    // next record before that call has returned.
    Loop::runOnLoop(loop(), guard_.wrap([this] {
        // Idleness is checked again when the posted call runs, because a record may have been
        // attached in the meantime.
        if (isIdle()) {
            owner_->checkPendingTransfers(kind_);
        }
    }));
}

void TransferProcessor::dropOpenedFile(std::unique_ptr<File> file) {
    logAt(kTransferProcessorSite, spdlog::level::debug, "Transfer already finished");
    if (file) {
        std::shared_ptr<File> held(std::move(file));
        // The callback holds its own copy of the file, so the file lives until abort reports; the
        // result is ignored.
        held->abort([held](bool) {});
    }
}

bool TransferProcessor::acceptOpenedFile(std::unique_ptr<File> file, const std::string& path) {
    // A null file ends the record with kIoError and returns false so that the caller stops.
    // Otherwise the processor keeps the file until completion.
    if (!file) {
        logAt(kTransferProcessorSite, spdlog::level::err, "Unable to open file {}", path);
        finishWithError(Error(kIoError));
        return false;
    }
    logAt(kTransferProcessorSite, spdlog::level::debug, "[trproc] Transfer activated");
    file_ = std::move(file);
    return true;
}

void TransferProcessor::startTransfer() {
    logAt(kTransferProcessorSite, spdlog::level::debug, "[trproc] Transfer activated");
    // Any file still held is released before the first chunks are sent.
    file_.reset();
    sendNextRequests();
}

void TransferProcessor::sendNextRequests() {
    if (!transfer_) {
        return;
    }
    // A zero-size record sends no chunk and goes straight to checkCompletion, which completes it
    // only if end minus start equals completed_, here 0.
    if (transfer_->getSize() == 0) {
        checkCompletion();
        return;
    }
    const auto start = transfer_->getStartOffset();
    const auto end = transfer_->getEndOffset();
    logAt(kTransferProcessorSite, spdlog::level::debug,
          "[trproc] Checking progress. Start: {}  End: {}  Total: {}  Progress: {}", start, end,
          end - start, transfer_->getProgress());
    // One chunk is sent per free request until the next offset reaches the end, no request is
    // free, or sendNextRequest returns false. transfer_ is checked again on each turn because a
    // send may finish the record.
    while (transfer_ && transfer_->getNextOffset() < transfer_->getEndOffset()) {
        HttpRequest* request = getIdleRequest();
        if (!request) {
            return;
        }
        logAt(kTransferProcessorSite, spdlog::level::debug,
              "[trproc] Sending request for offset {}", transfer_->getNextOffset());
        if (!sendNextRequest(request, transfer_->getNextOffset())) {
            return;
        }
    }
}

HttpRequest* TransferProcessor::getIdleRequest() {
    // Returns the first request that is not busy, in pool order. It returns null when all are
    // busy, and the loop above then stops.
    for (auto& request : pool_) {
        if (!request->busy) {
            return request.get();
        }
    }
    logAt(kTransferProcessorSite, spdlog::level::debug,
          "[trproc] No available HTTP request for transfer");
    return nullptr;
}

void TransferProcessor::onHttpRequestProgress(HttpRequest* request, std::uint32_t downloaded,
                                              std::uint32_t uploaded, std::uint32_t downloadedNow,
                                              std::uint32_t uploadedNow) {
    assertLoopThread(loop());
    // Reports are ignored once the record is gone or the request's chunk has been cleared by a
    // cancel or a release.
    if (!transfer_ || !request->userData) {
        return;
    }
    // The per-request value is replaced rather than added to, while the other count is fed to the
    // speed meter.
    inFlight_[request] = kind_ == kUpload ? uploaded : downloaded;
    speed_.addBytes(kind_ == kUpload ? uploadedNow : downloadedNow);
    updateProgress();
}

void TransferProcessor::updateProgress() {
    if (!transfer_) {
        return;
    }
    // Progress is done_ plus the bytes of every chunk still in flight. For example, done_ of
    // 2097152 with two requests at 300 and 500 bytes gives 2097952.
    std::int64_t progress = done_;
    for (const auto& [request, bytes] : inFlight_) {
        progress += bytes;
    }
    // Unchanged progress is not reported, and the speed is then left as it was.
    if (progress == transfer_->getProgress()) {
        return;
    }
    transfer_->setSpeed(static_cast<std::int64_t>(speed_.getSpeed()));
    transfer_->setProgress(progress);
    if (auto* listener = transfer_->getListener()) {
        listener->onTransferProgress(transfer_);
    }
    // The listener may detach the record, so transfer_ is checked before progress is written
    // again.
    if (transfer_) {
        transfer_->setProgress(progress);
    }
}

bool TransferProcessor::checkCompletion() {
    // The record is complete when completed_ equals end minus start. For start 1048576 and end
    // 3145728, that is 2097152 bytes.
    if (!transfer_ ||
        completed_ != transfer_->getEndOffset() - transfer_->getStartOffset()) {
        return false;
    }
    logAt(kTransferProcessorSite, spdlog::level::debug, "[trproc] Completing transfer");
    // With a file open, the record finishes from the close callback rather than here. Of the two
    // callbacks given to inAttempt, the first calls closed(), and the fallback only logs and runs
    // closedAfterDetach's callable when one is set. Both hold the file until close reports.
    if (file_) {
        std::shared_ptr<File> file(std::move(file_));
        file->close(inAttempt([this, file](bool) { closed(); },
                              [file, late = closedAfterDetach()](bool) {
                                  logAt(kTransferProcessorSite, spdlog::level::debug,
                                        "Transfer already finished");
                                  if (late)
                                      late();
                              }));
        return true;
    }
    finishTransfer(Error(kSuccess), "[trproc] Transfer finished");
    return true;
}

void TransferProcessor::finishTransfer(Error error, const char* line) {
    // The local copy keeps the record alive through detach, which resets transfer_. The status and
    // the listener call come after detach, so the listener finds the processor already free.
    auto transfer = transfer_;
    if (!transfer) {
        return;
    }
    transfer->setError(error);
    detach();
    logAt(kTransferProcessorSite, error.isSuccess() ? spdlog::level::debug : spdlog::level::err,
          "{}", line);
    transfer->setStatus(kTransferFinished);
    if (auto* listener = transfer->getListener()) {
        listener->onTransferFinish(transfer);
    }
}

void TransferProcessor::finishWithError(Error error) {
    finishTransfer(error, "[trproc] Transfer finished with error");
}

void TransferProcessor::sendApiRequest(std::shared_ptr<NetworkRequest> request,
                                       std::function<void(const Request&)> answered) {
    // Each API request is stored with the current attempt, and finished() drops its answer once
    // the attempt has changed.
    apiRequests_[request.get()] = ApiCall{attempt_, std::move(answered)};
    manager_->sendRequest(std::move(request), this);
}

void TransferProcessor::createNodes(const NodeCreation& creation,
                                    std::function<bool(bool)> encrypted,
                                    std::function<void(NodeAnswer)> created) {
    // Encryption callbacks are wrapped by inAttempt, and API requests go through sendApiRequest,
    // so both are tied to the current attempt.
    creation.run(
        *nodeCrypto_,
        [this](TransferCrypto::EncryptedListDone body) { return inAttempt(std::move(body)); },
        [this](std::shared_ptr<NetworkRequest> request,
               std::function<void(const Request&)> answered) {
            sendApiRequest(std::move(request), std::move(answered));
        },
        std::move(encrypted), std::move(created));
}

void TransferProcessor::finished(std::shared_ptr<Request> request) {
    assertLoopThread(loop());
    // Answers to requests this processor did not send, or has already handled, are logged and
    // ignored. The entry is erased before the answer runs, so each answer runs at most once.
    auto found = apiRequests_.find(request.get());
    if (found == apiRequests_.end()) {
        logAt(kTransferProcessorSite, spdlog::level::debug, "Transfer already finished");
        return;
    }
    auto call = std::move(found->second);
    apiRequests_.erase(found);
    // An answer with no action data, or from an earlier attempt, is dropped.
    if (!request->getActionData() || !current(call.attempt)) {
        logAt(kTransferProcessorSite, spdlog::level::debug, "Transfer already finished");
        return;
    }
    call.answered(*request);
}

void TransferProcessor::releaseRequest(HttpRequest* request) {
    // Frees the request for reuse and removes its bytes from in-flight progress. A processor that
    // is now idle asks for a scheduling pass.
    request->busy = false;
    request->userData.reset();
    inFlight_.erase(request);
    if (isIdle()) {
        requestSchedule();
    }
}

void TransferProcessor::sendChunk(HttpRequest* request, std::shared_ptr<TransferChunk> chunk,
                                  std::int64_t first, std::int64_t last,
                                  std::vector<std::uint8_t> body) {
    // The chunk is stamped with the attempt and counts one more try. It is stored in the record's
    // chunk map by offset, replacing any earlier try at that offset.
    chunk->attempt = attempt_;
    ++chunk->tries;
    transfer_->chunks()[chunk->offset] = chunk;
    const char* link = transfer_->getTransferLink();
    // The URL is the transfer link followed by the inclusive range. For example, first 0 and last
    // 1048575 append "/0-1048575", and a null link leaves only that suffix.
    request->url = std::string(link ? link : "") + "/" + std::to_string(first) + "-" +
                   std::to_string(last);
    request->body = std::move(body);
    request->listener = this;
    request->lowSpeedLimit = kLowSpeedLimit;
    request->lowSpeedTime = kLowSpeedTime;
    request->maxRetries = kChunkHttpRetries;
    // A download's answer is the range and nothing more; an upload's is its token.
    request->maxResponseSize =
        kind_ == kDownload ? static_cast<std::uint64_t>(last - first + 1) : 0;
    // For a download with first 0 and last 1048575, maxResponseSize above is 1048576. The chunk
    // rides in userData, which makes the request count for progress and cancel, and busy is set
    // just before send.
    request->userData = std::move(chunk);
    request->busy = true;
    http_->send(request);
}

}  // namespace velmora
