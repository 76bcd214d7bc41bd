/*
 * Answers GET_SNAPSHOTS by passing one backup id to the backup manager. All of its snapshots come
 * back as a node list through answerNodes.
 */
#include "action/get_snapshots_action.h"

namespace velmora {

GetSnapshotsAction::GetSnapshotsAction(ApiManager* manager, TaskManager* taskManager,
                                       ActionListener* listener)
    : SnapshotQueryAction(manager, taskManager, listener, ActionType::GET_SNAPSHOTS) {}

bool GetSnapshotsAction::checkParameters(const Action& action) {
    // Only the backup id is needed, and zero fails.
    return action->getNodeId2() != 0;
}

void GetSnapshotsAction::process(const Action& action) {
    backups().getSnapshots(action->getNodeId2(), answerNodes(action));
}

}  // namespace velmora
