#pragma once
#include "action/transfer_queue_action.h"

namespace velmora {

// GET_TRANSFER_SPEED_LIMIT (37): number 1 = the limit of uploads (64-bit value 3 = 0) or
// downloads (1) in units of 1000 bytes per second, 0 when there is none.
class GetTransferSpeedLimitAction final : public TransferQueueAction {
public:
    GetTransferSpeedLimitAction(ApiManager* manager, TaskManager* taskManager,
                                ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override {
        return isDirection(action->getValue3());
    }
};

}  // namespace velmora
