#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "transfer/transfer_action_processor.h"
#include "transfer/transfer_listener.h"
#include "transfer/transfer_queue.h"

namespace velmora {
class ActionListener;
class MutableActionData;
class MutableTransferData;
class NodeData;
class TransferManager;
}  // namespace velmora

namespace velmora::test {

// A transfer action made of transfer records the test built (the transfer action processors of
// the SDK's actions come with those actions): it hands its records out in order, passes each
// finished one on to the transfer manager, and finishes its action once every record has
// finished, with the first record error as the action's. SDK loop only.
class RecordListTransferAction : public TransferActionProcessor, public TransferListener {
public:
    // `deferFinish`: each finished record reaches the manager from a later loop pass, as a
    // processor with bookkeeping of its own may pass it on.
    RecordListTransferAction(TransferManager& manager, std::shared_ptr<MutableActionData> action,
                             std::int32_t kind, ActionListener* callerListener,
                             bool deferFinish = false);

    // Makes `record` this action's (tag, type, listener, action) and queues it as pending.
    void add(std::shared_ptr<MutableTransferData> record);
    // Called with each record's progress report (for reads into memory, the plain data is in
    // the record's buffer).
    void onProgress(std::function<void(MutableTransferData&)> progress) {
        progress_ = std::move(progress);
    }
    // The node each record's upload made, by record priority.
    const std::map<std::int64_t, std::shared_ptr<NodeData>>& nodes() const { return nodes_; }

    std::shared_ptr<MutableActionData> getAction() const override { return action_; }
    std::int32_t getKind() const override { return kind_; }
    std::int32_t getStatus() const override { return status_; }
    ActionListener* getCallerListener() const override { return callerListener_; }
    std::shared_ptr<MutableTransferData> getNextTransfer(bool& waiting) override;
    void cancel() override;

    void onTransferProgress(std::shared_ptr<MutableTransferData> transfer) override;
    void onTransferFinish(std::shared_ptr<MutableTransferData> transfer) override;

private:
    void finish();

    TransferManager& manager_;
    std::shared_ptr<MutableActionData> action_;
    const std::int32_t kind_;
    ActionListener* const callerListener_;
    const bool deferFinish_;
    TransferQueue queue_;
    std::vector<std::shared_ptr<MutableTransferData>> records_;
    std::map<std::int64_t, std::shared_ptr<NodeData>> nodes_;
    std::function<void(MutableTransferData&)> progress_;
    std::int32_t status_ = kTransferActionPending;
    std::size_t finished_ = 0;
};

}  // namespace velmora::test
