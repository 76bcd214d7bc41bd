/*
 * Answers GET_NEXT_SNAPSHOTS_BY_BACKUP with the future run times of one backup. Only times come
 * back, through answerTimes, with no node list.
 */
#include "action/get_next_snapshots_by_backup_action.h"

namespace velmora {

GetNextSnapshotsByBackupAction::GetNextSnapshotsByBackupAction(ApiManager* manager,
                                                               TaskManager* taskManager,
                                                               ActionListener* listener)
    : SnapshotQueryAction(manager, taskManager, listener,
                          ActionType::GET_NEXT_SNAPSHOTS_BY_BACKUP) {}

bool GetNextSnapshotsByBackupAction::checkParameters(const Action& action) {
    // The count must be non-zero and at most kMostNextSnapshots; for example 5 passes, while 0 or
    // kMostNextSnapshots + 1 fail. Negative counts pass this test.
    return action->getNodeId2() != 0 && action->getNumber1() != 0 &&
           action->getNumber1() <= BackupManager::kMostNextSnapshots;
}

void GetNextSnapshotsByBackupAction::process(const Action& action) {
    // answerTimes fills just the id list, which is why no backup nodes come with these times.
    backups().getNextSnapshotsForBackup(action->getNodeId2(), action->getNumber1(),
                                        answerTimes(action));
}

}  // namespace velmora
