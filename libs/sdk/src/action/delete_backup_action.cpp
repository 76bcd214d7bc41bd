/*
 * Deletes a backup node once it is known to be a backup. The base lookup fails with kForbidden for
 * any other type. sendDeleted receives a step that stops the backup's runs before it carries on.
 */
#include "action/delete_backup_action.h"

#include "backup/backup_manager.h"
#include "database/mutable_node_data.h"

namespace velmora {

DeleteBackupAction::DeleteBackupAction(ApiManager* manager, TaskManager* taskManager,
                                       ActionListener* listener)
    : BackupNodeAction(manager, taskManager, listener, ActionType::DELETE_BACKUP) {}

bool DeleteBackupAction::checkParameters(const Action& action) {
    return action->getNodeId2() != 0;
}

void DeleteBackupAction::process(const Action& action) {
    // kForbidden is the error passed for a node of another type.
    withNodeOfType(action, kNodeBackup, kForbidden, [this, action](auto backup) {
        // The id is read before `backup` is moved into sendDeleted, since the moved-from pointer
        // can no longer be used.
        const std::uint64_t id = backup->getId();
        sendDeleted(action, std::move(backup), [this, id](std::function<void()> next) {
            // Only this backup's runs are stopped, and `next` is handed on so the step after it
            // runs once they have stopped.
            backups().stopRuns({id}, std::move(next));
        });
    });
}

}  // namespace velmora
