/*
 * Answers GET_LAST_SNAPSHOTS_BY_DEVICE by giving the backup manager one device id. The newest
 * snapshot per backup returns as a node list through answerNodes.
 */
#include "action/get_last_snapshots_by_device_action.h"

namespace velmora {

GetLastSnapshotsByDeviceAction::GetLastSnapshotsByDeviceAction(ApiManager* manager,
                                                               TaskManager* taskManager,
                                                               ActionListener* listener)
    : SnapshotQueryAction(manager, taskManager, listener,
                          ActionType::GET_LAST_SNAPSHOTS_BY_DEVICE) {}

bool GetLastSnapshotsByDeviceAction::checkParameters(const Action& action) {
    // Only the device id is needed; zero names no node and fails before process runs.
    return action->getNodeId2() != 0;
}

void GetLastSnapshotsByDeviceAction::process(const Action& action) {
    backups().getLastSnapshotsForDevice(action->getNodeId2(), answerNodes(action));
}

}  // namespace velmora
