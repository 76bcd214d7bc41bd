#pragma once
#include "action/transfer_queue_action.h"

namespace velmora {

// GET_TRANSFERS (33): the transfer actions of uploads (number 3 = 0), downloads (1) or both
// (4, uploads first) whose status is number 1 (0 to 4), or all of them (5), or all unfinished
// ones (6), as the transfer list. A list of one kind with every action puts the finished ones
// that lead the queue at its end, the most recent first.
class GetTransfersAction final : public TransferQueueAction {
public:
    static constexpr std::int32_t kAllActions = 5;
    static constexpr std::int32_t kUnfinishedActions = 6;

    GetTransfersAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
