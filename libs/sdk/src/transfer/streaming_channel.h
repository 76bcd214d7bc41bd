#pragma once
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "request/request_listener.h"
#include "transfer/streaming_block_cache.h"
#include "transfer/transfer_listener.h"
#include "velmora/error.h"

namespace velmora {

class MutableActionData;
class MutableTransferData;
class StreamingConnection;
class StreamingManager;

// The streaming reads of one file as one reader names it: it asks once for the download link
// (a failed answer is not kept, so the next read asks again), then serves each read from the
// 1 MiB blocks that cover its range, fetching the missing ones (one StreamingConnection each,
// shared by every read that waits for the block) plus one block ahead of the range. Fetched
// blocks go into the manager's shared, byte-capped block cache; a block whose fetch failed is
// not cached: the reads that need it finish with the fetch's error and a later read fetches it
// again.
//
// Each read finishes exactly once through the manager: with its buffer filled, or with an
// Error (15 for a range that ends past the file's size).
//
// Threads: SDK loop only. Owned by the streaming manager.
class StreamingChannel : public RequestListener, public TransferListener {
public:
    // What a channel is keyed by: two reads share a channel (its link and its blocks) only when
    // they name the same node the same way, share link and session included, and decrypt with
    // the same key, so one reader never receives data fetched for another.
    struct Key {
        std::uint64_t node = 0;
        bool link = false;
        std::vector<std::uint8_t> handle;
        std::string session;
        std::uint8_t scheme = 0;
        std::vector<std::uint8_t> fileKey;
        auto operator<=>(const Key&) const = default;
        static Key of(const MutableActionData& action);
    };

    StreamingChannel(StreamingManager* manager, std::uint64_t serial);
    ~StreamingChannel() override;
    StreamingChannel(const StreamingChannel&) = delete;
    StreamingChannel& operator=(const StreamingChannel&) = delete;

    // Starts one read of bytes [start offset, value 3) into the action's bytes; the range is
    // already checked (0 <= start < end).
    void processStreaming(std::shared_ptr<MutableActionData> action);
    // No read, link request or block fetch is outstanding.
    bool isIdle() const;
    // Finishes every outstanding read with `error` and stops the fetches (reset, shut-down).
    // The stopped connections go back to the caller, who deletes them where none can be inside
    // a call of its own.
    std::vector<std::unique_ptr<StreamingConnection>> cancel(Error error);
    std::uint64_t getSerial() const { return serial_; }

    // The download link request finished.
    void finished(std::shared_ptr<Request> request) override;
    // A connection's block fetch ended.
    void onTransferFinish(std::shared_ptr<MutableTransferData> transfer) override;

private:
    struct Block {
        bool reading = false;
        std::vector<std::shared_ptr<MutableActionData>> waiting;
    };
    void useCachedLink(MutableActionData& action) const;
    void onUrlAvailable(const std::shared_ptr<MutableActionData>& action);
    void readBlock(const std::shared_ptr<MutableActionData>& action, std::int64_t index,
                   Block& block);
    void onDataAvailable(const std::shared_ptr<MutableActionData>& action, std::int64_t index,
                         const StreamingBlockCache::Block& data);
    // Ends a live read once; later reports for it are dropped.
    void finishRead(const std::shared_ptr<MutableActionData>& action, Error error);
    bool isLive(const std::shared_ptr<MutableActionData>& action) const;

    StreamingManager* const manager_;
    const std::uint64_t serial_;
    bool urlRequestRunning_ = false;
    std::optional<std::string> url_;
    std::int64_t size_ = 0;
    std::optional<std::vector<std::uint8_t>> attributes_;
    std::vector<std::shared_ptr<MutableActionData>> waitingForUrl_;
    // Reads still running, with the bytes copied into their buffers so far.
    std::map<std::shared_ptr<MutableActionData>, std::int64_t> bytesRead_;
    std::map<std::int64_t, Block> blocks_;
    std::map<std::shared_ptr<MutableTransferData>, std::unique_ptr<StreamingConnection>>
        connections_;
};

}  // namespace velmora
