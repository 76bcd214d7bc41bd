#pragma once
#include "action/transfer_queue_action.h"

namespace velmora {

// SET_TRANSFER_SPEED_LIMIT (36): limits uploads (64-bit value 3 = 0) or downloads (1) to
// number 1 × 1000 bytes per second; 0 lifts the limit.
class SetTransferSpeedLimitAction final : public TransferQueueAction {
public:
    SetTransferSpeedLimitAction(ApiManager* manager, TaskManager* taskManager,
                                ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override {
        return isDirection(action->getValue3()) && action->getNumber1() >= 0;
    }
};

}  // namespace velmora
