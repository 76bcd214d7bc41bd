#pragma once
#include "action/transfer_queue_action.h"

namespace velmora {

// CANCEL_TRANSFERS (35): cancels the transfer actions of uploads (number 3 = 0), downloads (1),
// or with 4 the one whose tag is number 1 (every upload and download when it is 0). Always
// succeeds; the cancelled actions finish with error kCancelled.
class CancelTransfersAction final : public TransferQueueAction {
public:
    CancelTransfersAction(ApiManager* manager, TaskManager* taskManager,
                          ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override {
        return isKindChoice(action->getNumber3());
    }
};

}  // namespace velmora
