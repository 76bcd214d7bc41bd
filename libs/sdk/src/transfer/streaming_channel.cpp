/*
 * Serves streaming reads of one file from a shared link and shared block fetches. processStreaming
 * marks a read live in bytesRead_, then either uses the cached link or queues the read behind a
 * single link request. Once the link is known, onUrlAvailable walks the blocks covering the range,
 * copying cached ones and fetching the rest through readBlock. Each fetched block comes back in
 * onTransferFinish, goes into the manager's cache and is copied into every waiting read by
 * onDataAvailable. finishRead removes a read from bytesRead_, which turns every later report for
 * it into a no-op.
 */
#include "transfer/streaming_channel.h"

#include <algorithm>
#include <cstring>

#include "api/api_manager.h"
#include "database/mutable_transfer_data.h"
#include "loop/loop.h"
#include "request/request.h"
#include "transfer/streaming_connection.h"
#include "transfer/streaming_manager.h"
#include "transfer/transfer_requests.h"
#include "transfer/transfer_kind.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
constexpr const char* kStreamingChannelSite = "velmora::StreamingChannel";
// Blocks read past the end of a read's range.
constexpr int kReadAhead = 1;
}  // namespace

StreamingChannel::Key StreamingChannel::Key::of(const MutableActionData& action) {
    Key key;
    key.node = action.getNodeId2();
    // A nonzero number 1 marks a share-link read; only then does the public handle become part of
    // the key.
    key.link = action.getNumber1() != 0;
    if (key.link) {
        if (const auto* handle = action.getKeyMaterial(key_slot::kPublicHandle)) key.handle = *handle;
    }
    if (const char* session = action.getText4()) key.session = session;
    key.scheme = action.getCryptoScheme();
    if (const auto* fileKey = action.getKeyMaterial(key_slot::kKey)) key.fileKey = *fileKey;
    return key;
}

StreamingChannel::StreamingChannel(StreamingManager* manager, std::uint64_t serial)
    : manager_(manager), serial_(serial) {}

StreamingChannel::~StreamingChannel() = default;

bool StreamingChannel::isIdle() const {
    return !urlRequestRunning_ && waitingForUrl_.empty() && bytesRead_.empty() &&
           connections_.empty();
}

void StreamingChannel::processStreaming(std::shared_ptr<MutableActionData> action) {
    const auto start = action->getStartOffset();
    const auto end = action->getValue3();
    // This entry is what makes the read live; it must exist before any path below can finish it.
    bytesRead_[action] = 0;
    logAt(kStreamingChannelSite, spdlog::level::debug,
          "[stchan][{}] Processing read. StartOffset: {}  EndOffset: {}  Size: {}", action->getId(),
          start, end, end - start);
    if (url_) {
        logAt(kStreamingChannelSite, spdlog::level::debug,
              "[stchan][{}] Using a cached download URL", action->getId());
        // The link, size and attributes are copied into the action because each block's connection
        // builds its record from the action.
        useCachedLink(*action);
        onUrlAvailable(action);
        return;
    }
    waitingForUrl_.push_back(action);
    // Only one link request runs at a time; reads arriving meanwhile wait in waitingForUrl_ for
    // its answer.
    if (urlRequestRunning_) {
        logAt(kStreamingChannelSite, spdlog::level::debug,
              "[stchan][{}] Waiting for an ongoing URL request", action->getId());
        return;
    }
    logAt(kStreamingChannelSite, spdlog::level::debug,
          "[stchan][{}] Requesting a fresh download URL", action->getId());
    urlRequestRunning_ = true;
    // The link request never writes into the reader's action, so the answer cannot overwrite
    // what it carries (its link flag in number 1, its public handle).
    manager_->getApiManager()->sendRequest(streamLinkRequest(*action), this);
}

void StreamingChannel::finished(std::shared_ptr<Request> request) {
    urlRequestRunning_ = false;
    auto answer = linkAnswer(*request);
    // Taken out before any read is finished, so a read started from inside a finish report lands
    // in a fresh list and, after a failure, sends a new request instead of being lost in the list
    // being drained.
    auto waiting = std::move(waitingForUrl_);
    waitingForUrl_.clear();
    if (!answer.error.isSuccess() || !answer.link) {
        // Not cached: the next read asks for the link again.
        const Error error = !answer.error.isSuccess() ? answer.error : Error(kUnknownError);
        logAt(kStreamingChannelSite, spdlog::level::err,
              "[stchan] Download URL not received (error {})", error.getCode());
        for (const auto& action : waiting) finishRead(action, error);
        return;
    }
    url_ = std::move(*answer.link);
    size_ = answer.size;
    if (answer.attributes) attributes_ = std::move(*answer.attributes);
    for (const auto& action : waiting) {
        // A read already finished while it waited is skipped.
        if (!isLive(action)) continue;
        logAt(kStreamingChannelSite, spdlog::level::debug, "[stchan][{}] Processing action",
              action->getId());
        useCachedLink(*action);
        onUrlAvailable(action);
    }
}

void StreamingChannel::useCachedLink(MutableActionData& action) const {
    action.setText3(*url_);
    action.setFileSize(size_);
    if (attributes_) {
        action.setKeyMaterial(key_slot::kAttributes, *attributes_);
    } else {
        // Cleared when the answer had none, so attributes left from an earlier use of this action
        // do not reach the connection.
        action.clearKeyMaterial(key_slot::kAttributes);
    }
}

void StreamingChannel::onUrlAvailable(const std::shared_ptr<MutableActionData>& action) {
    const auto start = action->getStartOffset();
    const auto end = action->getValue3();
    // Only the end needs checking here: the manager has already ensured 0 <= start < end.
    if (end > size_) {
        logAt(kStreamingChannelSite, spdlog::level::warn,
              "[stchan][{}] Range {}-{} ends past the file's size {}", action->getId(), start, end,
              size_);
        finishRead(action, Error(kRangeNotSatisfiable));
        return;
    }
    // Sized only now that the range is known to lie inside the file: an end far past it must
    // not allocate a buffer of that size.
    if (isLive(action) && action->bytes().size() != static_cast<std::size_t>(end - start)) {
        action->setBytes(ByteVector(static_cast<std::size_t>(end - start)));
    }
    int ahead = 0;
    // The walk starts on the block grid and continues kReadAhead blocks past the range while still
    // inside the file. E.g. with 1,048,576-byte blocks, start 1,500,000 and end 2,200,000 visit
    // 1,048,576 (index 1) and 2,097,152 (index 2) for the range, then 3,145,728 (index 3) as
    // read-ahead if the file is longer.
    for (std::int64_t offset = start - start % kChunkSize;
         offset < end || (ahead < kReadAhead && offset < size_); offset += kChunkSize) {
        const auto index = offset / kChunkSize;
        // A read already served from the cache (or failed) still reads ahead.
        if (offset < end && !isLive(action)) continue;
        logAt(kStreamingChannelSite, spdlog::level::debug, "[stchan][{}] Checking block index {}",
              action->getId(), index);
        if (offset >= end) {
            ++ahead;
            auto found = blocks_.find(index);
            const bool reading = found != blocks_.end() && found->second.reading;
            // No prefetch when the block is cached or already being fetched.
            if (reading || manager_->blockCache().find(serial_, index)) {
                logAt(kStreamingChannelSite, spdlog::level::debug,
                      "[stchan][{}] Skipping prefetch at {}", action->getId(), offset);
                continue;
            }
            logAt(kStreamingChannelSite, spdlog::level::debug,
                  "[stchan][{}] Prefetching data at {}", action->getId(), offset);
            // The read joins the block's waiting list only so the fetch has an action to take its
            // link and key from; onDataAvailable ignores it for this block and a failure does not
            // finish it.
            readBlock(action, index, blocks_[index]);
            continue;
        }
        // A cache hit may complete the read here, after which the liveness check skips the rest of
        // its range.
        if (auto data = manager_->blockCache().find(serial_, index)) {
            logAt(kStreamingChannelSite, spdlog::level::debug,
                  "[stchan][{}] Using cached data at {}", action->getId(), offset);
            onDataAvailable(action, index, data);
            continue;
        }
        auto& block = blocks_[index];
        if (block.reading) {
            logAt(kStreamingChannelSite, spdlog::level::debug,
                  "[stchan][{}] Waiting for an ongoing data read at {}", action->getId(), offset);
            // Joins the fetch already running instead of starting a second one for the same block.
            block.waiting.push_back(action);
            continue;
        }
        logAt(kStreamingChannelSite, spdlog::level::debug, "[stchan][{}] Reading data at {}",
              action->getId(), offset);
        readBlock(action, index, block);
    }
}

void StreamingChannel::readBlock(const std::shared_ptr<MutableActionData>& action,
                                 std::int64_t index, Block& block) {
    block.waiting.push_back(action);
    block.reading = true;
    auto connection = std::make_unique<StreamingConnection>(
        manager_->getApiManager(), &manager_->getNodeCrypto(), this, action, index * kChunkSize);
    auto* started = connection.get();
    // Stored under its record before start, so onTransferFinish can find it whenever the finish
    // arrives.
    connections_[connection->getTransfer()] = std::move(connection);
    started->start();
}

void StreamingChannel::onTransferFinish(std::shared_ptr<MutableTransferData> transfer) {
    auto found = connections_.find(transfer);
    // A finish from a connection no longer held, as after cancel, is ignored.
    if (found == connections_.end()) return;
    std::unique_ptr<StreamingConnection> connection = std::move(found->second);
    connections_.erase(found);
    const auto index = transfer->getStartOffset() / kChunkSize;
    const auto expected = transfer->getEndOffset() - transfer->getStartOffset();
    Error error = transfer->getError();
    auto data = std::make_shared<std::vector<std::uint8_t>>(std::move(connection->data()));
    // A fetch that reports success but gathered a byte count different from the block's range
    // counts as kIoError.
    if (error.isSuccess() && static_cast<std::int64_t>(data->size()) != expected) {
        error = Error(kIoError);
    }
    // The connection is inside its own report: it goes with the next loop pass.
    manager_->retire(std::move(connection));
    // Removed before any read is told, so a later read of this index hits the cache or, after a
    // failure, starts a new fetch.
    Block block = std::move(blocks_[index]);
    blocks_.erase(index);
    if (!error.isSuccess()) {
        logAt(kStreamingChannelSite, spdlog::level::err,
              "[stchan] Block index {} failed (error {})", index, error.getCode());
        // Only the reads whose range needs the block fail; a read that took it as its
        // read-ahead block does not depend on it.
        for (const auto& action : block.waiting) {
            // E.g. block index 3 starts at 3,145,728; a read ending at 2,200,000 took it only as
            // read-ahead and is not failed.
            if (index * kChunkSize < action->getValue3()) finishRead(action, error);
        }
        return;
    }
    StreamingBlockCache::Block cached = data;
    // Every waiting read gets this same shared pointer, so even if the insert evicts the block at
    // once they still copy from it.
    manager_->blockCache().insert(serial_, index, cached);
    logAt(kStreamingChannelSite, spdlog::level::debug, "[stchan] Cached block index: {}", index);
    for (const auto& action : block.waiting) onDataAvailable(action, index, cached);
}

void StreamingChannel::onDataAvailable(const std::shared_ptr<MutableActionData>& action,
                                       std::int64_t index, const StreamingBlockCache::Block& data) {
    auto live = bytesRead_.find(action);
    // Reports for a read that is no longer live, finished or cancelled, are dropped.
    if (live == bytesRead_.end()) return;
    const auto start = action->getStartOffset();
    const auto end = action->getValue3();
    const auto total = end - start;
    const auto blockStart = index * kChunkSize;
    const auto blockEnd = blockStart + kChunkSize;
    logAt(kStreamingChannelSite, spdlog::level::debug,
          "[stchan][{}] Data at index {} available. DataStart: {}  DataEnd: {}", action->getId(),
          index, blockStart, blockEnd);
    if (blockStart >= end) {
        logAt(kStreamingChannelSite, spdlog::level::debug,
              "[stchan][{}] Data prefetched at index {}", action->getId(), index);
        return;
    }
    // With the example above: index 1 (blockStart 1,048,576) gives payloadStart 451,424,
    // payloadEnd 1,048,576 and bufferOffset 0, so 597,152 bytes; index 2 (blockStart 2,097,152)
    // gives payloadStart 0, payloadEnd 102,848 and bufferOffset 597,152, making the 700,000-byte
    // total.
    const auto payloadStart = start > blockStart ? start % kChunkSize : 0;
    const auto payloadEnd = end < blockEnd ? end - blockStart : kChunkSize;
    const auto bufferOffset = blockStart > start ? blockStart - start : 0;
    const auto payloadSize = payloadEnd - payloadStart;
    logAt(kStreamingChannelSite, spdlog::level::debug,
          "[stchan][{}] Copying payload. BufferOffset: {}  PayloadStart: {}  PayloadEnd: {}  "
          "PayloadSize: {}  TotalSize: {}",
          action->getId(), bufferOffset, payloadStart, payloadEnd, payloadSize, total);
    auto& buffer = action->bytes();
    if (payloadEnd > static_cast<std::int64_t>(data->size()) ||
        bufferOffset + payloadSize > static_cast<std::int64_t>(buffer.size())) {
        // A block never holds less than its range (checked when it was fetched); this guards
        // the copy should that ever change.
        finishRead(action, Error(kIoError));
        return;
    }
    std::memcpy(buffer.data() + bufferOffset, data->data() + payloadStart,
                static_cast<std::size_t>(payloadSize));
    live->second += payloadSize;
    // Blocks may arrive in any order; the read completes when the copied byte count reaches its
    // length.
    if (live->second >= total) {
        logAt(kStreamingChannelSite, spdlog::level::debug,
              "[stchan][{}] All required data has been read", action->getId());
        finishRead(action, Error(kSuccess));
        return;
    }
    logAt(kStreamingChannelSite, spdlog::level::debug, "[stchan][{}] Still waiting for {} bytes",
          action->getId(), total - live->second);
}

bool StreamingChannel::isLive(const std::shared_ptr<MutableActionData>& action) const {
    return bytesRead_.count(action) != 0;
}

void StreamingChannel::finishRead(const std::shared_ptr<MutableActionData>& action, Error error) {
    // A read already removed is not finished a second time.
    if (bytesRead_.erase(action) == 0) return;
    // On success the action's error is left as it was.
    if (!error.isSuccess()) action->setError(error);
    manager_->onActionFinish(action);
}

std::vector<std::unique_ptr<StreamingConnection>> StreamingChannel::cancel(Error error) {
    std::vector<std::unique_ptr<StreamingConnection>> stopped;
    // The connections are only stopped here; the caller decides when they may be deleted.
    for (auto& [transfer, connection] : connections_) {
        connection->stop();
        stopped.push_back(std::move(connection));
    }
    connections_.clear();
    blocks_.clear();
    waitingForUrl_.clear();
    // Moved out before any finish report, so finishRead and isLive already see no live read; reads
    // waiting for the link or for a block have entries too and are finished here.
    auto live = std::move(bytesRead_);
    bytesRead_.clear();
    for (const auto& [action, bytes] : live) {
        action->setError(error);
        manager_->onActionFinish(action);
    }
    return stopped;
}

}  // namespace velmora
