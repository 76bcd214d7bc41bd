/*
 * Answers GET_LAST_SNAPSHOTS_BY_BACKUP by passing a backup id and a count to the backup manager.
 * The snapshots come back as a node list through answerNodes.
 */
#include "action/get_last_snapshots_by_backup_action.h"

namespace velmora {

GetLastSnapshotsByBackupAction::GetLastSnapshotsByBackupAction(ApiManager* manager,
                                                               TaskManager* taskManager,
                                                               ActionListener* listener)
    : SnapshotQueryAction(manager, taskManager, listener,
                          ActionType::GET_LAST_SNAPSHOTS_BY_BACKUP) {}

bool GetLastSnapshotsByBackupAction::checkParameters(const Action& action) {
    // A zero backup id or a zero count fails; a negative count passes, so only zero is treated as
    // "no count".
    return action->getNodeId2() != 0 && action->getNumber1() != 0;
}

void GetLastSnapshotsByBackupAction::process(const Action& action) {
    // The count goes on unchanged, sign and all, so the manager alone decides what a negative
    // count means.
    backups().getLastSnapshotsForBackup(action->getNodeId2(), action->getNumber1(),
                                        answerNodes(action));
}

}  // namespace velmora
