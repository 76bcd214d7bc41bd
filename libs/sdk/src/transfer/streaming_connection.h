#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "transfer/transfer_listener.h"

namespace velmora {

class TransferCrypto;
class ApiManager;
class DownloadTransferProcessor;
class MutableActionData;
class MutableTransferData;
class StreamingChannel;

// Fetches one 1 MiB block of a streaming read: an in-memory download of the block's range by a
// download processor of its own, with the link, scheme, key and attributes the read's action
// carries. The plain data the processor hands over is gathered here; when the record finishes
// the connection reports it to its channel (which then owns the outcome and deletes the
// connection through the loop's deferred deletion, never inside this report).
//
// Threads: SDK loop only. Owned by its channel.
class StreamingConnection : public TransferListener {
public:
    // `channel` and `manager` outlive the connection. The block starts at `blockStart` (on the
    // 1 MiB grid) and ends at the next grid line or the action's file size.
    StreamingConnection(ApiManager* manager, TransferCrypto* nodeCrypto, StreamingChannel* channel,
                        std::shared_ptr<MutableActionData> action, std::int64_t blockStart);
    ~StreamingConnection() override;
    StreamingConnection(const StreamingConnection&) = delete;
    StreamingConnection& operator=(const StreamingConnection&) = delete;

    // Hands the record to the processor; the finish arrives in the channel's onTransferFinish.
    void start();
    // Stops the fetch without reporting it: the processor lets go of the record and cancels its
    // requests. The connection may be deleted at once afterwards: its processor hands its
    // requests to the transport's close.
    void stop();

    const std::shared_ptr<MutableTransferData>& getTransfer() const { return transfer_; }
    std::int64_t getBlockStart() const { return blockStart_; }
    // The plain bytes gathered so far; the channel takes them once the record finished.
    std::vector<std::uint8_t>& data() { return data_; }

    void onTransferProgress(std::shared_ptr<MutableTransferData> transfer) override;
    void onTransferFinish(std::shared_ptr<MutableTransferData> transfer) override;

private:
    StreamingChannel* const channel_;
    const std::shared_ptr<MutableActionData> action_;
    const std::int64_t blockStart_;
    std::unique_ptr<DownloadTransferProcessor> processor_;
    std::shared_ptr<MutableTransferData> transfer_;
    std::vector<std::uint8_t> data_;
};

}  // namespace velmora
