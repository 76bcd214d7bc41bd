/*
 * Answers GET_LAST_SNAPSHOTS_BY_ACCOUNT by asking the backup manager for the newest snapshots
 * across the whole account. The node list reaches the caller through the handler from answerNodes.
 */
#include "action/get_last_snapshots_by_account_action.h"

namespace velmora {

GetLastSnapshotsByAccountAction::GetLastSnapshotsByAccountAction(ApiManager* manager,
                                                                 TaskManager* taskManager,
                                                                 ActionListener* listener)
    : SnapshotQueryAction(manager, taskManager, listener,
                          ActionType::GET_LAST_SNAPSHOTS_BY_ACCOUNT) {}

bool GetLastSnapshotsByAccountAction::checkParameters(const Action& /*action*/) {
    // No input to check: the query spans every device, so each action passes and a missing root
    // surfaces later as the manager's error.
    return true;
}

void GetLastSnapshotsByAccountAction::process(const Action& action) {
    backups().getLastSnapshotsForAccount(answerNodes(action));
}

}  // namespace velmora
