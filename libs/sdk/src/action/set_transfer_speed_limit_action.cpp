/*
 * Applies a transfer speed limit directly on the API manager and answers at once, without a
 * network request.
 */
#include "action/set_transfer_speed_limit_action.h"

#include "api/api_manager.h"

namespace velmora {

SetTransferSpeedLimitAction::SetTransferSpeedLimitAction(ApiManager* manager,
                                                         TaskManager* taskManager,
                                                         ActionListener* listener)
    : TransferQueueAction(manager, taskManager, listener, ActionType::SET_TRANSFER_SPEED_LIMIT) {}

void SetTransferSpeedLimitAction::process(const Action& action) {
    // `checkParameters` has already limited value 3 to 0 or 1, so narrowing it to int loses
    // nothing. Number 1 is passed on unchanged.
    getManager()->setTransferSpeedLimit(static_cast<int>(action->getValue3()),
                                        action->getNumber1());
    answer(action);
}

}  // namespace velmora
