/*
 * Runs CLEAR_FINISHED_TRANSFERS. applyToKinds uses number 3 to choose between clearing a queue's
 * finished actions and clearing one action by its tag. The action is answered as soon as that call
 * returns, with no error set here.
 */
#include "action/clear_finished_transfers_action.h"

#include "transfer/transfer_manager.h"

namespace velmora {

ClearFinishedTransfersAction::ClearFinishedTransfersAction(ApiManager* manager,
                                                           TaskManager* taskManager,
                                                           ActionListener* listener)
    : TransferQueueAction(manager, taskManager, listener, ActionType::CLEAR_FINISHED_TRANSFERS) {}

void ClearFinishedTransfersAction::process(const Action& action) {
    applyToKinds(action, &TransferManager::clearFinishedActions, &TransferManager::clearFinishedAction);
    answer(action);
}

}  // namespace velmora
