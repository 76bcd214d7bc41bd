#include "transfer/upload_transfer_processor.h"

#include <span>

#include "crypto/crypto_manager.h"
#include "database/mutable_transfer_data.h"
#include "filesystem/file.h"
#include "http/http_request.h"
#include "integrity/file_signature.h"
#include "loop/loop.h"
#include "transfer/transfer_queue.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
constexpr const char* kUploadChunkPipelineSite = "velmora::UploadTransferProcessor";
// A file up to this size is one chunk whose signing costs less than the two loop hops that
// signing it on the crypto loop takes.
constexpr std::int64_t kInlineSigningLimit = 64 * 1024;
}  // namespace

// The upload's chunk pipeline: one read at a time, signed in file order on the crypto loop,
// encrypted at its offset and sent over the pool; a chunk answer may carry the upload token.

bool UploadTransferProcessor::sendNextRequest(HttpRequest* request, std::int64_t offset) {
    if (reading_) {
        logAt(kUploadChunkPipelineSite, spdlog::level::debug,
              "Waiting for a previous read to complete");
        return false;
    }
    if (!file_) {
        return false;
    }
    const auto end = chunkEnd(offset, transfer_->getSize());
    logAt(kUploadChunkPipelineSite, spdlog::level::debug,
          "[trproc] Starting upload request for chunk {}-{}", offset, end);
    request->busy = true;
    transfer_->setNextOffset(end);
    reading_ = true;
    read(request, offset, end);
    return false;
}

void UploadTransferProcessor::read(HttpRequest* request, std::int64_t offset, std::int64_t end) {
    std::unique_ptr<std::vector<std::uint8_t>> storage;
    if (!spareBodies_.empty()) {
        storage = std::move(spareBodies_.back());
        spareBodies_.pop_back();
    }
    file_->read(static_cast<std::uint64_t>(offset), static_cast<std::uint32_t>(end - offset),
                inAttempt(
                    [this, request, offset, end](std::unique_ptr<std::vector<std::uint8_t>> data) {
                        reading_ = false;
                        if (!data || static_cast<std::int64_t>(data->size()) != end - offset) {
                            logAt(kUploadChunkPipelineSite, spdlog::level::err,
                                  "Error reading data from {}", transfer_->getFile());
                            request->busy = false;
                            restatAndRetry();
                            return;
                        }
                        logAt(kUploadChunkPipelineSite, spdlog::level::debug,
                              "[trproc] Upload chunk {}-{} read from file", offset, end);
                        const bool wholeSmallFile = transfer_->getSize() <= kInlineSigningLimit;
                        // The next read goes out first: the file loop reads it while this chunk is
                        // signed.
                        sendNextRequests();
                        if (wholeSmallFile) {
                            // The whole file in one chunk, so no other chunk's signing can come
                            // between: it is signed here and goes straight to encryption.
                            if (attemptSignature_)
                                attemptSignature_->addData(
                                    std::span<const std::uint8_t>(data->data(), data->size()));
                            encrypt(request, offset, end, std::move(data));
                            return;
                        }
                        // Signed on the crypto loop, which keeps the SDK loop free for the other
                        // chunks' answers. Reads finish one at a time in file order and that loop
                        // runs its work in order, so the signature takes the chunks in file order.
                        auto box = std::make_shared<std::unique_ptr<std::vector<std::uint8_t>>>(
                            std::move(data));
                        crypto_->runWork(
                            [signature = attemptSignature_, box] {
                                if (signature)
                                    signature->addData(std::span<const std::uint8_t>(
                                        (*box)->data(), (*box)->size()));
                            },
                            inAttempt([this, request, offset, end,
                                       box] { encrypt(request, offset, end, std::move(*box)); },
                                      [this, request] { dropChunk(request); }));
                    },
                    [this, request](auto&&) {
                        reading_ = false;
                        logAt(kUploadChunkPipelineSite, spdlog::level::debug,
                              "Upload already finished");
                        releaseRequest(request);
                        sendNextRequests();
                    }),
                std::move(storage));
}

void UploadTransferProcessor::dropChunk(HttpRequest* request) {
    logAt(kUploadChunkPipelineSite, spdlog::level::debug, "Upload already finished");
    releaseRequest(request);
}

void UploadTransferProcessor::encrypt(HttpRequest* request, std::int64_t offset, std::int64_t end,
                                      std::unique_ptr<std::vector<std::uint8_t>> data) {
    auto key = transfer_->shareKey();
    // Encrypted in the read buffer itself: the signature has taken its bytes already. A chunk
    // of an earlier attempt never reaches the current link.
    crypto_->encryptDataInPlace(
        transfer_->getScheme(), std::move(data), static_cast<std::uint64_t>(offset), key.get(),
        inAttempt(
            [this, request, offset, end,
             key](std::unique_ptr<std::vector<std::uint8_t>> encrypted) {
                if (!encrypted) {
                    request->busy = false;
                    finishWithError(Error(kCryptographicError));
                    return;
                }
                logAt(kUploadChunkPipelineSite, spdlog::level::debug,
                      "[trproc] Upload chunk {}-{} encrypted", offset, end);
                auto chunk = std::make_shared<TransferChunk>();
                chunk->offset = offset;
                chunk->size = end - offset;
                chunk->requestOffset = offset;
                sendChunk(request, chunk, offset, end - 1, std::move(*encrypted));
            },
            [this, request](auto&&) { dropChunk(request); }));
}

void UploadTransferProcessor::onHttpRequestFinished(HttpRequest* request) {
    assertLoopThread(loop());
    auto chunk = std::static_pointer_cast<TransferChunk>(request->userData);
    if (!chunk || !current(chunk->attempt)) {
        logAt(kUploadChunkPipelineSite, spdlog::level::debug, "Upload already finished");
        releaseRequest(request);
        return;
    }
    const auto end = chunk->offset + chunk->size;
    if (request->status != 200) {
        logAt(kUploadChunkPipelineSite, spdlog::level::err,
              "Upload of chunk {}-{} failed with status {}", chunk->offset, end,
              request->status.load());
        request->busy = false;
        request->userData.reset();
        retryTransfer();
        return;
    }
    std::vector<std::uint8_t> answer;
    const std::uint8_t* bytes = nullptr;
    while (std::size_t count = request->response.read(&bytes)) {
        answer.insert(answer.end(), bytes, bytes + count);
    }
    logAt(kUploadChunkPipelineSite, spdlog::level::debug,
          "[trproc] Upload request finished for chunk {}-{} with {} bytes received", chunk->offset,
          end, answer.size());
    // Only a successful answer can carry the token.
    if (!answer.empty()) {
        token_ = std::move(answer);
    }
    inFlight_.erase(request);
    done_ += static_cast<std::int64_t>(request->body.size());
    completed_ += static_cast<std::int64_t>(request->body.size());
    transfer_->chunks().erase(chunk->offset);
    updateProgress();
    request->busy = false;
    request->userData.reset();
    if (spareBodies_.size() < static_cast<std::size_t>(kPoolSize)) {
        spareBodies_.push_back(std::make_unique<std::vector<std::uint8_t>>(std::move(request->body)));
    }
    request->body = {};
    if (!current(chunk->attempt)) {
        return;
    }
    sendNextRequests();
    if (transfer_ && file_ && !token_.empty() && !finalStat_.asked &&
        completed_ == transfer_->getEndOffset() - transfer_->getStartOffset()) {
        startFinalStat();
    }
    checkCompletion();
}

}  // namespace velmora
