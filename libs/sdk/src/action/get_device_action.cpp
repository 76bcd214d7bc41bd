/*
 * Looks up one device through the backup manager, by id when node id 2 is set, otherwise by the
 * name in text 5. It sets the device as the node or fails with kNotFound.
 */
#include "action/get_device_action.h"

#include "backup/backup_manager.h"

namespace velmora {

GetDeviceAction::GetDeviceAction(ApiManager* manager, TaskManager* taskManager,
                                 ActionListener* listener)
    : BackupNodeAction(manager, taskManager, listener, ActionType::GET_DEVICE) {}

bool GetDeviceAction::checkParameters(const Action& action) {
    return action->getNodeId2() != 0 || action->getText5() != nullptr;
}

void GetDeviceAction::process(const Action& action) {
    auto answer = guard().wrap([this, action](BackupManager::NodePtr device) {
        if (!device) {
            fail(action, kNotFound);
            return;
        }
        action->setNode(device);
        succeed(action);
    });
    // A non-zero id wins over text 5 when both are given.
    if (action->getNodeId2() != 0) {
        backups().getDeviceById(action->getNodeId2(), answer);
    } else {
        backups().getDevice(action->getText5String(), answer);
    }
}

}  // namespace velmora
