/*
 * Fetches, decrypts and delivers a download's chunks. sendNextRequest starts a chunk only while it
 * lies within kReorderWindow bytes of the first incomplete byte. onHttpRequestFinished checks
 * status and length, retries, then decrypts in place. decrypted either completes the chunk or
 * parks it in reorder_ by offset. completeChunk drains reorder_ in file order, writing to file_ or
 * handing one chunk at a time to the listener, and chunkCompleted counts it and tests for the end.
 * Each callback first checks current(attempt), so results of an ended attempt change nothing.
 */
#include "transfer/download_transfer_processor.h"

#include <span>

#include "crypto/crypto_manager.h"
#include "database/mutable_transfer_data.h"
#include "filesystem/file.h"
#include "http/http_request.h"
#include "loop/loop.h"
#include "transfer/transfer_listener.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
constexpr const char* kDownloadChunkPipelineSite = "velmora::DownloadTransferProcessor";
// The counter-mode key stream advances in 16-byte blocks.
constexpr std::int64_t kCipherBlock = 16;
}  // namespace

// The download's chunk pipeline: chunks requested within the reorder window, decrypted at
// their offsets and handed over (written, or given to the listener) in file order.

bool DownloadTransferProcessor::sendNextRequest(HttpRequest* request, std::int64_t offset) {
    // completed_ grows only in chunkCompleted, so this is the first byte not yet written or taken.
    // With start 0, 3 MiB completed and window W, an offset above 3 MiB + W waits.
    const auto firstMissing = transfer_->getStartOffset() + completed_;
    if (offset > firstMissing + kReorderWindow) {
        logAt(kDownloadChunkPipelineSite, spdlog::level::debug,
              "[trproc] Waiting for chunk {} before requesting {}", firstMissing, offset);
        // False means no request went out for this offset.
        return false;
    }
    const auto end = chunkEnd(offset, transfer_->getEndOffset());
    logAt(kDownloadChunkPipelineSite, spdlog::level::debug,
          "[trproc] Starting download request for chunk {}-{}", offset, end);
    auto chunk = std::make_shared<TransferChunk>();
    chunk->offset = offset;
    chunk->size = end - offset;
    // The fetch starts on the 16-byte grid: offset 1000 gives requestOffset 992, and the 8 extra
    // bytes are trimmed after decryption.
    chunk->requestOffset = offset - offset % kCipherBlock;
    // The next offset moves past this chunk before the send, so a following call never requests
    // the same range.
    transfer_->setNextOffset(end);
    // A pooled buffer from an earlier chunk backs the response, so no new allocation is needed.
    if (!spareBuffers_.empty()) {
        request->response.recycle(std::move(spareBuffers_.back()));
        spareBuffers_.pop_back();
    }
    // The last byte is passed, one below end.
    sendChunk(request, chunk, chunk->requestOffset, end - 1, {});
    return true;
}

void DownloadTransferProcessor::onHttpRequestFinished(HttpRequest* request) {
    assertLoopThread(loop());
    auto chunk = std::static_pointer_cast<TransferChunk>(request->userData);
    // A request without a chunk, or from an ended attempt, is only released.
    if (!chunk || !current(chunk->attempt)) {
        logAt(kDownloadChunkPipelineSite, spdlog::level::debug, "Download already finished");
        releaseRequest(request);
        return;
    }
    const auto end = chunk->offset + chunk->size;
    // expected includes the lead bytes: offset 1000 and size 24 give end 1024 and expect 32 bytes
    // from 992.
    const auto expected = end - chunk->requestOffset;
    auto data = std::make_unique<std::vector<std::uint8_t>>(request->response.takeUnread());
    logAt(kDownloadChunkPipelineSite, spdlog::level::debug,
          "[trproc] Download request finished for chunk {}-{} with {} bytes received",
          chunk->offset, end, data->size());
    if (request->status != 200 || static_cast<std::int64_t>(data->size()) != expected) {
        logAt(kDownloadChunkPipelineSite, spdlog::level::warn,
              "[trproc] Chunk {}-{} failed (status {}, {} of {} bytes, attempt {})", chunk->offset,
              end, request->status.load(), data->size(), expected, chunk->tries);
        // A failed or short body is fetched again on the same request. Once kChunkAttempts is
        // reached, the whole download fails with kIoError.
        if (chunk->tries < kChunkAttempts) {
            sendChunk(request, chunk, chunk->requestOffset, end - 1, {});
            return;
        }
        request->busy = false;
        request->userData.reset();
        finishWithError(Error(kIoError));
        return;
    }
    // The body is taken: the request can carry the next chunk while this one is decrypted.
    inFlight_.erase(request);
    request->busy = false;
    request->userData.reset();
    // The shared key is captured by the callback, so it stays alive until decryption ends.
    auto key = transfer_->shareKey();
    // Decrypted in the body's own storage: no second buffer per chunk.
    crypto_->decryptDataInPlace(
        transfer_->getScheme(), std::move(data), static_cast<std::uint64_t>(chunk->requestOffset),
        key.get(),
        guard_.wrap([this, chunk, key](auto plain) { decrypted(chunk, std::move(plain)); }));
    // The freed request may now carry the next chunk.
    sendNextRequests();
}

void DownloadTransferProcessor::decrypted(std::shared_ptr<TransferChunk> chunk,
                                          std::unique_ptr<std::vector<std::uint8_t>> plain) {
    // Even for an ended attempt, scheduling is asked for once nothing is left in flight.
    if (!current(chunk->attempt)) {
        logAt(kDownloadChunkPipelineSite, spdlog::level::debug, "Download already finished");
        if (isIdle()) requestSchedule();
        return;
    }
    // A null result means decryption failed.
    if (!plain) {
        finishWithError(Error(kCryptographicError));
        return;
    }
    // Bytes before the range that were fetched only to start on the cipher's block grid.
    const auto lead = static_cast<std::size_t>(chunk->offset - chunk->requestOffset);
    plain->erase(plain->begin(), plain->begin() + static_cast<std::ptrdiff_t>(lead));
    // done_ counts decrypted bytes for progress. completed_ only counts bytes that were written or
    // taken.
    done_ += static_cast<std::int64_t>(plain->size());
    updateProgress();
    // Progress reporting can end the attempt, so it is checked again.
    if (!current(chunk->attempt)) return;
    logAt(kDownloadChunkPipelineSite, spdlog::level::debug, "[trproc] Decrypted chunk {}-{}",
          chunk->offset, chunk->offset + chunk->size);
    chunk->data = std::move(*plain);
    // A chunk is completed only when it starts at nextInOrder_ and no hand-over is waiting on the
    // listener. Otherwise it waits in reorder_.
    if (nextInOrder_ == chunk->offset && !handingOver_) {
        logAt(kDownloadChunkPipelineSite, spdlog::level::debug,
              "[trproc] Data is contiguous. Completing...");
        completeChunk(chunk);
        if (!current(chunk->attempt)) return;
    } else {
        logAt(kDownloadChunkPipelineSite, spdlog::level::debug,
              "[trproc] Data is NOT contiguous. Postponing completion.");
        reorder_[chunk->offset] = chunk;
    }
    sendNextRequests();
}

void DownloadTransferProcessor::completeChunk(std::shared_ptr<TransferChunk> chunk) {
    const auto attempt = chunk->attempt;
    // Chunks are handed over in file order; writes of successive chunks overlap (each at its
    // own offset), and the transfer completes once every write has finished.
    while (chunk && current(attempt)) {
        logAt(kDownloadChunkPipelineSite, spdlog::level::debug,
              "[trproc] Completing chunk {}-{}", chunk->offset, chunk->offset + chunk->size);
        reorder_.erase(chunk->offset);
        // nextInOrder_ moves before the write finishes, so the next parked chunk is written at
        // once.
        nextInOrder_ = chunk->offset + chunk->size;
        if (!file_) {
            // The chunks that follow are completed once the listener has taken this one.
            handOver(chunk);
            return;
        }
        write(chunk);
        // Only a parked chunk that starts exactly where this one ended continues the loop.
        auto next = reorder_.find(nextInOrder_);
        chunk = next == reorder_.end() ? nullptr : next->second;
    }
}

void DownloadTransferProcessor::write(const std::shared_ptr<TransferChunk>& chunk) {
    // The hash is fed here, in file order, before the asynchronous write.
    if (wholeFile()) {
        signature_.addData(std::span<const std::uint8_t>(chunk->data.data(), chunk->data.size()));
    }
    file_->write(static_cast<std::uint64_t>(chunk->offset), chunk->data.data(),
                 static_cast<std::uint32_t>(chunk->data.size()),
                 guard_.wrap([this, chunk](bool ok) {
                     if (!current(chunk->attempt)) {
                         logAt(kDownloadChunkPipelineSite, spdlog::level::debug,
                               "Download already finished");
                         return;
                     }
                     if (!ok) {
                         finishWithError(Error(kIoError));
                         return;
                     }
                     logAt(kDownloadChunkPipelineSite, spdlog::level::debug,
                           "[trproc] Chunk {}-{} written to file", chunk->offset,
                           chunk->offset + chunk->size);
                     // True means the transfer ended, so no more requests are sent.
                     if (!chunkCompleted(chunk)) {
                         // The window moved: chunks held back by it may be requested now.
                         sendNextRequests();
                     }
                 }));
}

void DownloadTransferProcessor::handOver(const std::shared_ptr<TransferChunk>& chunk) {
    // While set, decrypted parks every chunk, so the listener receives one chunk at a time.
    handingOver_ = true;
    if (wholeFile()) {
        signature_.addData(std::span<const std::uint8_t>(chunk->data.data(), chunk->data.size()));
    }
    transfer_->setBuffer(std::move(chunk->data));
    auto taken = guard_.wrap([this, chunk](bool ok) {
        if (!current(chunk->attempt)) {
            logAt(kDownloadChunkPipelineSite, spdlog::level::debug,
                  "Download already finished");
            return;
        }
        handingOver_ = false;
        if (!ok) {
            finishWithError(Error(kIoError));
            return;
        }
        // A true result means the transfer ended, so nothing more is started.
        if (chunkCompleted(chunk))
            return;
        auto next = reorder_.find(nextInOrder_);
        if (next != reorder_.end()) {
            // Completing the next parked chunk may end the attempt, hence the check.
            completeChunk(next->second);
            if (!current(chunk->attempt))
                return;
        }
        // The window moved: chunks held back by it may be requested now.
        sendNextRequests();
    });
    if (auto* listener = transfer_->getListener()) {
        listener->onTransferData(transfer_, std::move(taken));
    } else {
        // Without a listener the data counts as taken at once.
        taken(true);
    }
}

bool DownloadTransferProcessor::chunkCompleted(const std::shared_ptr<TransferChunk>& chunk) {
    completed_ += chunk->size;
    // Buffers that still hold storage are kept, up to kPoolSize, for sendNextRequest to reuse.
    if (chunk->data.capacity() != 0 &&
        spareBuffers_.size() < static_cast<std::size_t>(kPoolSize)) {
        spareBuffers_.push_back(std::move(chunk->data));
    }
    chunk->data = {};
    transfer_->chunks().erase(chunk->offset);
    // A zero-size transfer skips this check. Otherwise, the in-memory whole file must match its
    // hash when its last byte arrives.
    if (!file_ && completed_ == transfer_->getEndOffset() - transfer_->getStartOffset() &&
        wholeFile() && transfer_->getSize() != 0) {
        // A whole file read into memory is checked as a file is, before it counts as complete.
        const Error content = checkContent();
        if (!content.isSuccess()) {
            finishTransfer(content, "[trproc] Transfer finished");
            return true;
        }
    }
    // checkCompletion decides whether the transfer ended.
    return checkCompletion();
}

}  // namespace velmora
