/*
 * Wraps one block fetch as a single in-memory download record. The constructor copies the read
 * action's node, range, scheme, key, size and link into a new record served by a processor of its
 * own. start hands the record over, progress reports append the plain bytes to data_, and the
 * finish is passed to the channel, which takes data_ and retires the connection. stop detaches the
 * listener and the record so that no finish follows.
 */
#include "transfer/streaming_connection.h"

#include "api/api_manager.h"
#include "database/mutable_transfer_data.h"
#include "filesystem/libuv_filesystem.h"
#include "transfer/download_transfer_processor.h"
#include "transfer/streaming_channel.h"
#include "transfer/transfer_kind.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
constexpr const char* kStreamingConnectionSite = "velmora::StreamingConnection";
}  // namespace

StreamingConnection::StreamingConnection(ApiManager* manager, TransferCrypto* nodeCrypto,
                                         StreamingChannel* channel,
                                         std::shared_ptr<MutableActionData> action,
                                         std::int64_t blockStart)
    : channel_(channel), action_(std::move(action)), blockStart_(blockStart) {
    // No owner: the connection runs exactly one record, so nothing is scheduled after it. The
    // record never names a file: a block always lands in memory, whatever text 5 holds.
    processor_ = std::make_unique<DownloadTransferProcessor>(
        manager->getHttp(), manager->getCryptoManager(), nodeCrypto, manager->getFilesystem(),
        nullptr, manager);
    transfer_ = std::make_shared<MutableTransferData>();
    transfer_->setType(kDownload);
    transfer_->setTag(action_->getId());
    transfer_->setNodeId(action_->getNodeId2());
    transfer_->setStartOffset(blockStart_);
    // The end is capped by the file size the channel copied into the action from the link answer.
    transfer_->setEndOffset(chunkEnd(blockStart_, action_->getFileSize()));
    transfer_->setNextOffset(blockStart_);
    transfer_->setScheme(action_->getCryptoScheme());
    transfer_->setKey(action_->getKeyMaterial(key_slot::kKey));
    transfer_->setSize(action_->getFileSize());
    if (const char* link = action_->getText3()) transfer_->setTransferLink(link);
    transfer_->setAction(action_);
    transfer_->setListener(this);
    // Reserved for the block's whole length, so appending the chunks does not reallocate.
    data_.reserve(static_cast<std::size_t>(transfer_->getEndOffset() - blockStart_));
}

StreamingConnection::~StreamingConnection() {
    logAt(kStreamingConnectionSite, spdlog::level::debug,
          "[stconn][{}] Deleting streaming connection", action_->getId());
    // Detached so no later report from the record reaches a deleted listener.
    transfer_->setListener(nullptr);
}

void StreamingConnection::start() {
    processor_->setTransfer(transfer_);
}

void StreamingConnection::stop() {
    // The listener goes first, so releasing the record cannot report a finish to the channel.
    transfer_->setListener(nullptr);
    processor_->setTransfer(nullptr);
    data_.clear();
    data_.shrink_to_fit();
}

void StreamingConnection::onTransferProgress(std::shared_ptr<MutableTransferData> transfer) {
    // Progress reports without data carry nothing to keep; a chunk's plain data arrives in the
    // record's buffer, in file order.
    auto& buffer = transfer->buffer();
    if (buffer.empty()) return;
    data_.insert(data_.end(), buffer.begin(), buffer.end());
    // Emptied so each chunk is taken only once.
    buffer.clear();
}

void StreamingConnection::onTransferFinish(std::shared_ptr<MutableTransferData> transfer) {
    logAt(kStreamingConnectionSite, spdlog::level::debug,
          "[stconn][{}] Streaming connection finished", action_->getId());
    // The channel may retire this connection inside this call, so nothing here touches the
    // connection afterwards.
    channel_->onTransferFinish(std::move(transfer));
}

}  // namespace velmora
