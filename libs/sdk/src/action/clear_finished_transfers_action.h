#pragma once
#include "action/transfer_queue_action.h"

namespace velmora {

// CLEAR_FINISHED_TRANSFERS (34): removes the finished transfer actions of uploads (number 3 =
// 0) or downloads (1) from their queue, or with 4 the one whose tag is number 1 (every finished
// upload and download when it is 0). Always succeeds.
class ClearFinishedTransfersAction final : public TransferQueueAction {
public:
    ClearFinishedTransfersAction(ApiManager* manager, TaskManager* taskManager,
                                 ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override {
        return isKindChoice(action->getNumber3());
    }
};

}  // namespace velmora
