/*
 * Answers GET_NEXT_SNAPSHOTS_BY_ACCOUNT by asking the backup manager for upcoming runs on every
 * device. The backups and times come back through the handler from answerSchedule.
 */
#include "action/get_next_snapshots_by_account_action.h"

namespace velmora {

GetNextSnapshotsByAccountAction::GetNextSnapshotsByAccountAction(ApiManager* manager,
                                                                 TaskManager* taskManager,
                                                                 ActionListener* listener)
    : SnapshotQueryAction(manager, taskManager, listener,
                          ActionType::GET_NEXT_SNAPSHOTS_BY_ACCOUNT) {}

bool GetNextSnapshotsByAccountAction::checkParameters(const Action& /*action*/) {
    // The query takes nothing from the action, so any action passes; a missing backups root is
    // reported by the manager.
    return true;
}

void GetNextSnapshotsByAccountAction::process(const Action& action) {
    backups().getNextSnapshotsForAccount(answerSchedule(action));
}

}  // namespace velmora
