/*
 * Selects a device through three chained backup-manager calls: it looks the device up by id,
 * selects it, then fetches its backups for the node list. Each callback is wrapped by guard(), and
 * the action ends only in the last one, or earlier with kNotFound.
 */
#include "action/select_device_action.h"

#include "backup/backup_manager.h"
#include "velmora/node_data.h"

namespace velmora {

SelectDeviceAction::SelectDeviceAction(ApiManager* manager, TaskManager* taskManager,
                                       ActionListener* listener)
    : BackupNodeAction(manager, taskManager, listener, ActionType::SELECT_DEVICE) {}

bool SelectDeviceAction::checkParameters(const Action& action) {
    return action->getNodeId2() != 0;
}

void SelectDeviceAction::process(const Action& action) {
    backups().getDeviceById(
        action->getNodeId2(), guard().wrap([this, action](BackupManager::NodePtr device) {
            if (!device) {
                fail(action, kNotFound);
                return;
            }
            action->setNode(device);
            backups().selectDevice(device, guard().wrap([this, action, id = device->getId()] {
                backups().getBackups(
                    id, guard().wrap([this, action](std::shared_ptr<BackupManager::NodeList> list) {
                        // A null list leaves the node list unset, but the selection still ends in
                        // success.
                        if (list) {
                            action->setNodes(list);
                        }
                        succeed(action);
                    }));
            }));
        }));
}

}  // namespace velmora
