/*
 * Fetches every device from the backup manager asynchronously into the action's node list. It
 * needs no parameters, and a null list fails with kUnknownError.
 */
#include "action/get_devices_action.h"

#include "backup/backup_manager.h"

namespace velmora {

GetDevicesAction::GetDevicesAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener)
    : BackupNodeAction(manager, taskManager, listener, ActionType::GET_DEVICES) {}

bool GetDevicesAction::checkParameters(const Action& /*action*/) {
    return true;
}

void GetDevicesAction::process(const Action& action) {
    backups().getDevices(
        guard().wrap([this, action](std::shared_ptr<BackupManager::NodeList> devices) {
            if (!devices) {
                fail(action, kUnknownError);
                return;
            }
            action->setNodes(devices);
            succeed(action);
        }));
}

}  // namespace velmora
