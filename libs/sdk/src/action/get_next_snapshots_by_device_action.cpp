/*
 * Answers GET_NEXT_SNAPSHOTS_BY_DEVICE by handing one device id to the backup manager. Backups and
 * their next times return together through answerSchedule.
 */
#include "action/get_next_snapshots_by_device_action.h"

namespace velmora {

GetNextSnapshotsByDeviceAction::GetNextSnapshotsByDeviceAction(ApiManager* manager,
                                                               TaskManager* taskManager,
                                                               ActionListener* listener)
    : SnapshotQueryAction(manager, taskManager, listener,
                          ActionType::GET_NEXT_SNAPSHOTS_BY_DEVICE) {}

bool GetNextSnapshotsByDeviceAction::checkParameters(const Action& action) {
    // The device id must be non-zero; no other field is read.
    return action->getNodeId2() != 0;
}

void GetNextSnapshotsByDeviceAction::process(const Action& action) {
    backups().getNextSnapshotsForDevice(action->getNodeId2(), answerSchedule(action));
}

}  // namespace velmora
