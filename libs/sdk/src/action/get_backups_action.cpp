/*
 * Lists backups as the action's node list. With no device id, the backup manager's active backups
 * are taken at once. Otherwise the device's backups are fetched asynchronously, and a missing list
 * fails with kUnknownError.
 */
#include "action/get_backups_action.h"

#include "backup/backup_manager.h"

namespace velmora {

GetBackupsAction::GetBackupsAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener)
    : BackupNodeAction(manager, taskManager, listener, ActionType::GET_BACKUPS) {}

bool GetBackupsAction::checkParameters(const Action& /*action*/) {
    return true;
}

void GetBackupsAction::process(const Action& action) {
    if (action->getNodeId2() == 0) {
        // The active backups are copied into a new shared list and answered without waiting.
        action->setNodes(std::make_shared<NodeList>(backups().getActiveBackups()));
        succeed(action);
        return;
    }
    backups().getBackups(
        action->getNodeId2(),
        guard().wrap([this, action](std::shared_ptr<BackupManager::NodeList> list) {
            if (!list) {
                fail(action, kUnknownError);
                return;
            }
            action->setNodes(list);
            succeed(action);
        }));
}

}  // namespace velmora
