#pragma once
#include <memory>

#include "database/mutable_transfer_data.h"
#include "transfer/transfer_action_processor.h"
#include "transfer/transfer_queue.h"
#include "velmora/mutable_action_data.h"

namespace velmora::test {

// A transfer action whose status the test sets; it counts cancels and offers its records
// through a TransferQueue.
class FakeTransferAction : public TransferActionProcessor {
public:
    // The tag becomes the wrapped action's id. caller may be null.
    FakeTransferAction(std::int32_t tag, std::int32_t kind, std::int32_t status,
                       ActionListener* caller = nullptr, std::int32_t type = 26)
        : status_(status),
          action_(std::make_shared<MutableActionData>(type)),
          kind_(kind),
          caller_(caller) {
        action_->setId(tag);
    }
    // An action of the caller's, as the manager's factory receives it.
    FakeTransferAction(std::shared_ptr<MutableActionData> action, std::int32_t kind,
                       ActionListener* caller)
        : status_(kTransferActionPending), action_(std::move(action)), kind_(kind), caller_(caller) {}

    std::shared_ptr<MutableActionData> getAction() const override { return action_; }
    std::int32_t getKind() const override { return kind_; }
    std::int32_t getStatus() const override { return status_; }
    ActionListener* getCallerListener() const override { return caller_; }
    // The queue alone decides both the record offered and the waiting flag.
    std::shared_ptr<MutableTransferData> getNextTransfer(bool& waiting) override {
        return queue.getNextTransfer(waiting);
    }
    void cancel() override { ++cancels; }

    // Each record takes the action's kind as its type and joins the queue behind those already
    // added, so it is offered after them.
    std::shared_ptr<MutableTransferData> addRecord(std::int32_t status) {
        auto record = std::make_shared<MutableTransferData>();
        record->setType(kind_);
        record->setStatus(status);
        queue.add(record);
        return record;
    }

    // Public so that a test can move the action through its states while it sits in a queue.
    std::int32_t status_;
    int cancels = 0;
    TransferQueue queue;

private:
    std::shared_ptr<MutableActionData> action_;
    std::int32_t kind_;
    ActionListener* caller_;
};

}  // namespace velmora::test
