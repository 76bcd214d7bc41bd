/*
 * Answers GET_LAST_SNAPSHOTS from the backup manager with no input from the action. The result
 * goes back through the handler that answerNodes makes for this action.
 */
#include "action/get_last_snapshots_action.h"

namespace velmora {

GetLastSnapshotsAction::GetLastSnapshotsAction(ApiManager* manager, TaskManager* taskManager,
                                               ActionListener* listener)
    : SnapshotQueryAction(manager, taskManager, listener, ActionType::GET_LAST_SNAPSHOTS) {}

bool GetLastSnapshotsAction::checkParameters(const Action& /*action*/) {
    // The action carries no input; the device comes from the backup manager's own selection.
    return true;
}

void GetLastSnapshotsAction::process(const Action& action) {
    backups().getLastSnapshots(answerNodes(action));
}

}  // namespace velmora
