#include "transfer/download_transfer_processor.h"

#include <span>

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "crypto/crypto_manager.h"
#include "database/mutable_node_data.h"
#include "database/mutable_transfer_data.h"
#include "filesystem/file.h"
#include "filesystem/filesystem_module.h"
#include "filesystem/part_file.h"
#include "http/http_request.h"
#include "loop/loop.h"
#include "request/download_request.h"
#include "transfer/transfer_kind.h"
#include "transfer/transfer_listener.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
constexpr const char* kDownloadTransferProcessorSite = "velmora::DownloadTransferProcessor";
constexpr std::int32_t kDownloadType = 27;
// The counter-mode key stream advances in 16-byte blocks.
constexpr std::int64_t kCipherBlock = 16;
}  // namespace

DownloadTransferProcessor::DownloadTransferProcessor(HttpModule* http, CryptoManager* crypto,
                                                     FilesystemModule* filesystem,
                                                     TransferManager* owner, ApiManager* manager)
    : TransferProcessor(kDownload, http, crypto, filesystem, owner, manager) {}

bool DownloadTransferProcessor::wholeFile() const {
    return transfer_->getStartOffset() == 0 && transfer_->getEndOffset() == transfer_->getSize();
}

void DownloadTransferProcessor::attach() {
    reorder_.clear();
    spareBuffers_.clear();
    handingOver_ = false;
    nextInOrder_ = transfer_->getStartOffset();
    transfer_->setNextOffset(transfer_->getStartOffset());
    if (transfer_->getTransferLink()) {
        // A record that arrives with its link (a file-link download) still needs the expected
        // hash, from the attributes its action carries, or corrupt data would pass unchecked.
        auto action = std::dynamic_pointer_cast<MutableActionData>(transfer_->getAction());
        const auto* attributes =
            action ? action->getKeyMaterial(key_slot::kAttributes) : nullptr;
        if (attributes && !transfer_->getFullHash()) {
            decryptAttributes(attributes);
            return;
        }
        open();
        return;
    }
    auto action = std::make_shared<MutableActionData>(kDownloadType);
    action->setNodeId2(transfer_->getNodeId());
    action->setText5(transfer_->getFile());
    if (const char* session = transfer_->getSession()) action->setText4(session);
    // A download through a share link names the node by the link's public handle.
    if (auto owner = std::dynamic_pointer_cast<MutableActionData>(transfer_->getAction())) {
        if (owner->getText7()) {
            action->setNumber1(owner->getNumber1());
            if (const auto* handle = owner->getKeyMaterial(key_slot::kPublicHandle)) {
                action->setKeyMaterial(key_slot::kPublicHandle, *handle);
            }
        }
    }
    action->setTransfer(transfer_);
    sendApiRequest(std::make_shared<DownloadRequest>(action));
}

void DownloadTransferProcessor::requestFinished(MutableActionData& action, std::int32_t type) {
    if (type != kDownloadType) {
        return;
    }
    if (!action.getError().isSuccess() || !action.getText3()) {
        logAt(kDownloadTransferProcessorSite, spdlog::level::err,
              "Download link not received (error {})", action.getError().getCode());
        finishWithError(action.getError().isSuccess() ? Error(kUnknownError) : action.getError());
        return;
    }
    // The record holds the size of the node it was made from: an answer that names another
    // size would switch the hash check off (a partial range) or cut the file short.
    if (action.getFileSize() != transfer_->getSize()) {
        logAt(kDownloadTransferProcessorSite, spdlog::level::err,
              "Download size {} differs from the node's size {}", action.getFileSize(),
              transfer_->getSize());
        finishWithError(Error(kUnknownError));
        return;
    }
    if (transfer_->getEndOffset() == 0) {
        transfer_->setEndOffset(transfer_->getSize());
    }
    decryptAttributes(action.getKeyMaterial(key_slot::kAttributes));
}

void DownloadTransferProcessor::decryptAttributes(const std::vector<std::uint8_t>* attributes) {
    auto node = std::make_shared<MutableNodeData>();
    node->setType(kNodeFile);
    if (const auto* key = transfer_->getKey()) node->setKey(key->data(), key->size());
    node->setScheme(transfer_->getScheme());
    auto copy = std::make_shared<std::vector<std::uint8_t>>(
        attributes ? *attributes : std::vector<std::uint8_t>());
    manager_->getCloud()->decryptAttributes(
        transfer_->getScheme(), attributes ? copy.get() : nullptr, node,
        inAttempt(
            [this, attempt = attempt(), node, copy](bool ok) {
                if (!ok) {
                    logAt(kDownloadTransferProcessorSite, spdlog::level::err,
                          "Error decrypting attributes");
                    finishWithError(Error(kCryptographicError));
                    return;
                }
                transfer_->setFullHash(node->getFullHash());
                if (auto* listener = transfer_->getListener())
                    listener->onTransferProgress(transfer_);
                if (current(attempt))
                    open();
            },
            [](bool) {
                logAt(kDownloadTransferProcessorSite, spdlog::level::debug,
                      "Transfer already finished");
            }));
}

bool DownloadTransferProcessor::runnable() {
    const auto size = transfer_->getSize();
    const auto start = transfer_->getStartOffset();
    const auto end = transfer_->getEndOffset();
    if (size < 0 || (size == 0 && transfer_->getFullHash())) {
        // An empty file has no hash: one that has a hash is not empty.
        logAt(kDownloadTransferProcessorSite, spdlog::level::err, "Corrupt transfer data (size {})",
              size);
        finishWithError(Error(kUnknownError));
        return false;
    }
    if (start < 0 || end < start || end > size) {
        // Such a range could never complete: the processor would wait for it for ever.
        logAt(kDownloadTransferProcessorSite, spdlog::level::err,
              "Range {}-{} is not within the file's {} bytes", start, end, size);
        finishWithError(Error(kRangeNotSatisfiable));
        return false;
    }
    return true;
}

void DownloadTransferProcessor::open() {
    if (!runnable()) return;
    if (transfer_->getFile().empty()) {
        // A whole file read into memory (a ZIP entry) is checked against the node's hash as a
        // file is.
        signature_.reset();
        if (wholeFile()) signature_.initialize(static_cast<std::uint64_t>(transfer_->getSize()));
        startTransfer();
        return;
    }
    part_ = PartFile::beside(transfer_->getFile());
    const auto size = static_cast<std::uint64_t>(transfer_->getSize());
    part_->prepare(*filesystem_, inAttempt([this, part = part_->path(), size] {
        filesystem_->openReadWriteAccess(
            part, size,
            inAttempt(
                [this, part](std::unique_ptr<File> file) {
                    if (!acceptOpenedFile(std::move(file), part))
                        return;
                    signature_.reset();
                    if (wholeFile())
                        signature_.initialize(static_cast<std::uint64_t>(transfer_->getSize()));
                    sendNextRequests();
                },
                [](std::unique_ptr<File> file) { dropOpenedFile(std::move(file)); }));
    }));
}

bool DownloadTransferProcessor::sendNextRequest(HttpRequest* request, std::int64_t offset) {
    const auto firstMissing = transfer_->getStartOffset() + completed_;
    if (offset > firstMissing + kReorderWindow) {
        logAt(kDownloadTransferProcessorSite, spdlog::level::debug,
              "[trproc] Waiting for chunk {} before requesting {}", firstMissing, offset);
        return false;
    }
    const auto end = chunkEnd(offset, transfer_->getEndOffset());
    logAt(kDownloadTransferProcessorSite, spdlog::level::debug,
          "[trproc] Starting download request for chunk {}-{}", offset, end);
    auto chunk = std::make_shared<TransferChunk>();
    chunk->offset = offset;
    chunk->size = end - offset;
    chunk->requestOffset = offset - offset % kCipherBlock;
    transfer_->setNextOffset(end);
    if (!spareBuffers_.empty()) {
        request->response.recycle(std::move(spareBuffers_.back()));
        spareBuffers_.pop_back();
    }
    sendChunk(request, chunk, chunk->requestOffset, end - 1, {});
    return true;
}

void DownloadTransferProcessor::onHttpRequestFinished(HttpRequest* request) {
    assertLoopThread(loop());
    auto chunk = std::static_pointer_cast<TransferChunk>(request->userData);
    if (!chunk || !current(chunk->attempt)) {
        logAt(kDownloadTransferProcessorSite, spdlog::level::debug, "Download already finished");
        releaseRequest(request);
        return;
    }
    const auto end = chunk->offset + chunk->size;
    const auto expected = end - chunk->requestOffset;
    auto data = std::make_unique<std::vector<std::uint8_t>>(request->response.takeUnread());
    logAt(kDownloadTransferProcessorSite, spdlog::level::debug,
          "[trproc] Download request finished for chunk {}-{} with {} bytes received",
          chunk->offset, end, data->size());
    if (request->status != 200 || static_cast<std::int64_t>(data->size()) != expected) {
        logAt(kDownloadTransferProcessorSite, spdlog::level::warn,
              "[trproc] Chunk {}-{} failed (status {}, {} of {} bytes, attempt {})", chunk->offset,
              end, request->status.load(), data->size(), expected, chunk->tries);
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
    auto key = transfer_->shareKey();
    // Decrypted in the body's own storage: no second buffer per chunk.
    crypto_->decryptDataInPlace(
        transfer_->getScheme(), std::move(data), static_cast<std::uint64_t>(chunk->requestOffset),
        key.get(),
        guard_.wrap([this, chunk, key](auto plain) { decrypted(chunk, std::move(plain)); }));
    sendNextRequests();
}

void DownloadTransferProcessor::decrypted(std::shared_ptr<TransferChunk> chunk,
                                          std::unique_ptr<std::vector<std::uint8_t>> plain) {
    if (!current(chunk->attempt)) {
        logAt(kDownloadTransferProcessorSite, spdlog::level::debug, "Download already finished");
        if (isIdle()) requestSchedule();
        return;
    }
    if (!plain) {
        finishWithError(Error(kCryptographicError));
        return;
    }
    // Bytes before the range that were fetched only to start on the cipher's block grid.
    const auto lead = static_cast<std::size_t>(chunk->offset - chunk->requestOffset);
    plain->erase(plain->begin(), plain->begin() + static_cast<std::ptrdiff_t>(lead));
    done_ += static_cast<std::int64_t>(plain->size());
    updateProgress();
    if (!current(chunk->attempt)) return;
    logAt(kDownloadTransferProcessorSite, spdlog::level::debug, "[trproc] Decrypted chunk {}-{}",
          chunk->offset, chunk->offset + chunk->size);
    chunk->data = std::move(*plain);
    if (nextInOrder_ == chunk->offset && !handingOver_) {
        logAt(kDownloadTransferProcessorSite, spdlog::level::debug,
              "[trproc] Data is contiguous. Completing...");
        completeChunk(chunk);
        if (!current(chunk->attempt)) return;
    } else {
        logAt(kDownloadTransferProcessorSite, spdlog::level::debug,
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
        logAt(kDownloadTransferProcessorSite, spdlog::level::debug,
              "[trproc] Completing chunk {}-{}", chunk->offset, chunk->offset + chunk->size);
        reorder_.erase(chunk->offset);
        nextInOrder_ = chunk->offset + chunk->size;
        if (!file_) {
            // The chunks that follow are completed once the listener has taken this one.
            handOver(chunk);
            return;
        }
        write(chunk);
        auto next = reorder_.find(nextInOrder_);
        chunk = next == reorder_.end() ? nullptr : next->second;
    }
}

void DownloadTransferProcessor::write(const std::shared_ptr<TransferChunk>& chunk) {
    if (wholeFile()) {
        signature_.addData(std::span<const std::uint8_t>(chunk->data.data(), chunk->data.size()));
    }
    file_->write(static_cast<std::uint64_t>(chunk->offset), chunk->data.data(),
                 static_cast<std::uint32_t>(chunk->data.size()),
                 guard_.wrap([this, chunk](bool ok) {
                     if (!current(chunk->attempt)) {
                         logAt(kDownloadTransferProcessorSite, spdlog::level::debug,
                               "Download already finished");
                         return;
                     }
                     if (!ok) {
                         finishWithError(Error(kIoError));
                         return;
                     }
                     logAt(kDownloadTransferProcessorSite, spdlog::level::debug,
                           "[trproc] Chunk {}-{} written to file", chunk->offset,
                           chunk->offset + chunk->size);
                     if (!chunkCompleted(chunk)) {
                         // The window moved: chunks held back by it may be requested now.
                         sendNextRequests();
                     }
                 }));
}

void DownloadTransferProcessor::handOver(const std::shared_ptr<TransferChunk>& chunk) {
    handingOver_ = true;
    if (wholeFile()) {
        signature_.addData(std::span<const std::uint8_t>(chunk->data.data(), chunk->data.size()));
    }
    transfer_->setBuffer(std::move(chunk->data));
    auto taken = guard_.wrap([this, chunk](bool ok) {
        if (!current(chunk->attempt)) {
            logAt(kDownloadTransferProcessorSite, spdlog::level::debug,
                  "Download already finished");
            return;
        }
        handingOver_ = false;
        if (!ok) {
            finishWithError(Error(kIoError));
            return;
        }
        if (chunkCompleted(chunk))
            return;
        auto next = reorder_.find(nextInOrder_);
        if (next != reorder_.end()) {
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
        taken(true);
    }
}

bool DownloadTransferProcessor::chunkCompleted(const std::shared_ptr<TransferChunk>& chunk) {
    completed_ += chunk->size;
    if (chunk->data.capacity() != 0 &&
        spareBuffers_.size() < static_cast<std::size_t>(kPoolSize)) {
        spareBuffers_.push_back(std::move(chunk->data));
    }
    chunk->data = {};
    transfer_->chunks().erase(chunk->offset);
    if (!file_ && completed_ == transfer_->getEndOffset() - transfer_->getStartOffset() &&
        !readIntoMemoryIntact()) {
        finishTransfer(Error(kUnknownError), "[trproc] Transfer finished");
        return true;
    }
    return checkCompletion();
}

bool DownloadTransferProcessor::readIntoMemoryIntact() const {
    if (!wholeFile() || transfer_->getSize() == 0) return true;
    const auto* actual = signature_.getFullHash();
    const auto* expected = transfer_->getFullHash();
    if (!actual || !expected) {
        logAt(kDownloadTransferProcessorSite, spdlog::level::err, "Unable to verify transfer data");
        return true;
    }
    if (*actual != *expected) {
        logAt(kDownloadTransferProcessorSite, spdlog::level::err, "Corrupt transfer data");
        return false;
    }
    logAt(kDownloadTransferProcessorSite, spdlog::level::debug, "Transfer data correctly verified");
    return true;
}

void DownloadTransferProcessor::closed() {
    spareBuffers_.clear();
    const auto* actual = signature_.getFullHash();
    const auto* expected = transfer_->getFullHash();
    if (transfer_->getSize() == 0) {
        logAt(kDownloadTransferProcessorSite, spdlog::level::debug,
              "Skipping data verification of zero-byte transfer");
    } else if (actual && expected && wholeFile()) {
        if (*actual == *expected) {
            logAt(kDownloadTransferProcessorSite, spdlog::level::debug,
                  "Transfer data correctly verified");
        } else {
            logAt(kDownloadTransferProcessorSite, spdlog::level::err, "Corrupt transfer data");
            conclude(Error(kUnknownError), "[trproc] Transfer finished");
            return;
        }
    } else {
        logAt(kDownloadTransferProcessorSite, spdlog::level::err, "Unable to verify transfer data");
    }
    conclude(Error(kSuccess), "[trproc] Transfer finished");
}

void DownloadTransferProcessor::conclude(Error error, const char* line) {
    const auto target = transfer_->getFile();
    if (!error.isSuccess()) {
        removePart(error, line);
        return;
    }
    part_->commit(*filesystem_, inAttempt([this, target, line](bool ok) {
        if (!ok) {
            logAt(kDownloadTransferProcessorSite, spdlog::level::err,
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
