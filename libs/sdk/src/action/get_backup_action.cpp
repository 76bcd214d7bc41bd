/*
 * Looks up one backup through the backup manager, by name under a device when text 5 is given,
 * otherwise by id. Both lookups answer through one guarded callback that sets the node or fails
 * with kNotFound.
 */
#include "action/get_backup_action.h"

#include "backup/backup_manager.h"

namespace velmora {

GetBackupAction::GetBackupAction(ApiManager* manager, TaskManager* taskManager,
                                 ActionListener* listener)
    : BackupNodeAction(manager, taskManager, listener, ActionType::GET_BACKUP) {}

bool GetBackupAction::checkParameters(const Action& action) {
    return action->getNodeId2() != 0 || action->getText5() != nullptr;
}

void GetBackupAction::process(const Action& action) {
    auto answer = guard().wrap([this, action](BackupManager::NodePtr backup) {
        if (!backup) {
            fail(action, kNotFound);
            return;
        }
        action->setNode(backup);
        succeed(action);
    });
    if (action->getText5() != nullptr) {
        // With a name given, node id 2 is read as the device rather than as the backup.
        backups().getBackup(action->getNodeId2(), action->getText5String(), answer);
    } else {
        backups().getBackupById(action->getNodeId2(), answer);
    }
}

}  // namespace velmora
