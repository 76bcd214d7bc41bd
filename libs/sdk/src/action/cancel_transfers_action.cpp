/*
 * Runs CANCEL_TRANSFERS. applyToKinds uses number 3 to choose between cancelling a whole queue and
 * cancelling one action by its tag. The action is answered as soon as that call returns.
 */
#include "action/cancel_transfers_action.h"

#include "transfer/transfer_manager.h"

namespace velmora {

CancelTransfersAction::CancelTransfersAction(ApiManager* manager, TaskManager* taskManager,
                                             ActionListener* listener)
    : TransferQueueAction(manager, taskManager, listener, ActionType::CANCEL_TRANSFERS) {}

void CancelTransfersAction::process(const Action& action) {
    applyToKinds(action, &TransferManager::cancelActions, &TransferManager::cancelAction);
    answer(action);
}

}  // namespace velmora
