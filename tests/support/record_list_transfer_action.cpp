/*
 * Carries a list of test-built transfer records through the transfer manager as one action. add()
 * stamps each record and queues it, and getNextTransfer() drains that queue. Each record's finish
 * raises finished_, keeps the first error and hands the record to the manager, either at once or
 * on a later loop pass. The action finishes when finished_ reaches the number of added records.
 * cancel() closes every unfinished record at once with a cancel error.
 */
#include "support/record_list_transfer_action.h"

#include "database/mutable_transfer_data.h"
#include "loop/loop.h"
#include "transfer/transfer_manager.h"
#include "transfer/transfer_processor.h"
#include "velmora/mutable_action_data.h"

namespace velmora::test {

RecordListTransferAction::RecordListTransferAction(TransferManager& manager,
                                                   std::shared_ptr<MutableActionData> action,
                                                   std::int32_t kind,
                                                   ActionListener* callerListener,
                                                   bool deferFinish)
    : manager_(manager),
      action_(std::move(action)),
      kind_(kind),
      callerListener_(callerListener),
      deferFinish_(deferFinish) {}

void RecordListTransferAction::add(std::shared_ptr<MutableTransferData> record) {
    // The tag ties the record to this action's id, and the listener routes its progress and finish
    // callbacks to this object.
    record->setTag(action_->getId());
    record->setType(kind_);
    record->setListener(this);
    record->setAction(action_);
    record->setStatus(kTransferPending);
    queue_.add(record);
    records_.push_back(std::move(record));
}

std::shared_ptr<MutableTransferData> RecordListTransferAction::getNextTransfer(bool& waiting) {
    return queue_.getNextTransfer(waiting);
}

void RecordListTransferAction::cancel() {
    // A finished action is left alone, so a cancel after the last record finished changes no
    // error.
    if (status_ == kTransferActionFinished) return;
    for (auto& record : records_) {
        // Finished records keep their own error and are not counted a second time.
        if (record->getStatus() == kTransferFinished) continue;
        record->setError(Error(kCancelled));
        if (auto* processor = record->getProcessor()) {
            record->setProcessor(nullptr);
            processor->detachTransfer(record);
        }
        record->setStatus(kTransferFinished);
        ++finished_;
    }
    action_->setError(Error(kCancelled));
    finish();
}

void RecordListTransferAction::onTransferProgress(std::shared_ptr<MutableTransferData> transfer) {
    if (progress_) progress_(*transfer);
}

void RecordListTransferAction::onTransferFinish(std::shared_ptr<MutableTransferData> transfer) {
    // For uploads, the node the action holds at this moment is stored under the record's priority.
    if (kind_ == kUpload && action_->getNode()) {
        nodes_[transfer->getPriority()] = action_->getNode();
    }
    // Only the first failing record's error is kept; later record errors leave an action error
    // that is already set alone.
    if (action_->getError().isSuccess() && !transfer->getError().isSuccess()) {
        action_->setError(transfer->getError());
    }
    ++finished_;
    auto pass = [this, transfer] {
        manager_.onTransferFinish(transfer);
        // The count is read when the pass runs. With deferred passes, more than one pass may see
        // the full count, and finish() ignores the repeats.
        if (finished_ == records_.size()) finish();
    };
    Loop* loop = manager_.getLoop();
    if (deferFinish_ && loop) {
        loop->post(pass);
        return;
    }
    pass();
}

void RecordListTransferAction::finish() {
    // This guard makes finish() take effect once, whether it is reached from cancel() or from a
    // record's pass.
    if (status_ == kTransferActionFinished) return;
    status_ = kTransferActionFinished;
    action_->setNumber2(kTransferActionFinished);
    action_->setFinished();
    manager_.onActionFinish(action_);
}

}  // namespace velmora::test
