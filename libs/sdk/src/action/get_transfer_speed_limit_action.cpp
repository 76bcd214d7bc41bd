/*
 * Reads the current upload or download speed limit from the API manager and returns it in number
 * 1. The answer is given at once, with no request.
 */
#include "action/get_transfer_speed_limit_action.h"

#include "api/api_manager.h"

namespace velmora {

GetTransferSpeedLimitAction::GetTransferSpeedLimitAction(ApiManager* manager,
                                                         TaskManager* taskManager,
                                                         ActionListener* listener)
    : TransferQueueAction(manager, taskManager, listener, ActionType::GET_TRANSFER_SPEED_LIMIT) {}

void GetTransferSpeedLimitAction::process(const Action& action) {
    // The 64-bit direction in value 3 is narrowed to int for the manager. The limit it returns
    // goes to number 1 before answer reports the action.
    action->setNumber1(getManager()->getTransferSpeedLimit(static_cast<int>(action->getValue3())));
    answer(action);
}

}  // namespace velmora
