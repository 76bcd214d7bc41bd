/*
 * Renames a backup through the BackupChangeAction base, which is built with Follow::kModify; edit
 * only sets the name on the copy it is given and always reports success.
 */
#include "action/rename_backup_action.h"

#include "database/mutable_node_data.h"

namespace velmora {

RenameBackupAction::RenameBackupAction(ApiManager* manager, TaskManager* taskManager,
                                       ActionListener* listener)
    : BackupChangeAction(manager, taskManager, listener, ActionType::RENAME_BACKUP,
                         Follow::kModify) {}

bool RenameBackupAction::checkParameters(const Action& action) {
    // Both the backup id and the new name must be present.
    return action->getNodeId2() != 0 && action->getText5() != nullptr;
}

Error RenameBackupAction::edit(const Action& action, MutableNodeData& backup) {
    backup.setName(action->getText5String());
    return Error(kSuccess);
}

}  // namespace velmora
