/*
 * Answers GET_NEXT_SNAPSHOTS from the backup manager for the selected device. answerSchedule
 * delivers both the backups and their times.
 */
#include "action/get_next_snapshots_action.h"

namespace velmora {

GetNextSnapshotsAction::GetNextSnapshotsAction(ApiManager* manager, TaskManager* taskManager,
                                               ActionListener* listener)
    : SnapshotQueryAction(manager, taskManager, listener, ActionType::GET_NEXT_SNAPSHOTS) {}

bool GetNextSnapshotsAction::checkParameters(const Action& /*action*/) {
    // No input: the device is the manager's current selection, so every action passes.
    return true;
}

void GetNextSnapshotsAction::process(const Action& action) {
    backups().getNextSnapshots(answerSchedule(action));
}

}  // namespace velmora
