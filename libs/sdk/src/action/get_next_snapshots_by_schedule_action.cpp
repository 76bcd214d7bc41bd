/*
 * Answers GET_NEXT_SNAPSHOTS_BY_SCHEDULE by evaluating a cron text from a given start time, with
 * no stored backup involved. The run times return as the id list through answerTimes.
 */
#include "action/get_next_snapshots_by_schedule_action.h"

namespace velmora {

GetNextSnapshotsByScheduleAction::GetNextSnapshotsByScheduleAction(ApiManager* manager,
                                                                   TaskManager* taskManager,
                                                                   ActionListener* listener)
    : SnapshotQueryAction(manager, taskManager, listener,
                          ActionType::GET_NEXT_SNAPSHOTS_BY_SCHEDULE) {}

bool GetNextSnapshotsByScheduleAction::checkParameters(const Action& action) {
    // The count is bounded as for a single backup, and the cron text must be present; an empty or
    // invalid text still passes here.
    return action->getNumber1() != 0 &&
           action->getNumber1() <= BackupManager::kMostNextSnapshots &&
           action->getText5() != nullptr;
}

void GetNextSnapshotsByScheduleAction::process(const Action& action) {
    // Value 3 is never checked, so any start time, zero included, reaches the manager.
    backups().getNextSnapshotsForSchedule(action->getValue3(), action->getText5String(),
                                          action->getNumber1(), answerTimes(action));
}

}  // namespace velmora
