/*
 * Answers at once with the backup manager's selected device as the node. The action succeeds even
 * when no device is selected.
 */
#include "action/get_current_device_action.h"

#include "backup/backup_manager.h"

namespace velmora {

GetCurrentDeviceAction::GetCurrentDeviceAction(ApiManager* manager, TaskManager* taskManager,
                                               ActionListener* listener)
    : BackupNodeAction(manager, taskManager, listener, ActionType::GET_CURRENT_DEVICE) {}

bool GetCurrentDeviceAction::checkParameters(const Action& /*action*/) {
    return true;
}

void GetCurrentDeviceAction::process(const Action& action) {
    action->setNode(backups().getCurrentDevice());
    succeed(action);
}

}  // namespace velmora
