/*
 * Sets a backup's local path. checkParameters requires node id 2 and text 5, and edit copies text
 * 5 onto the backup copy. BackupChangeAction then sends the copy, and with kSetup it activates the
 * backup when the backup belongs to the selected device.
 */
#include "action/change_backup_path_action.h"

#include "database/mutable_node_data.h"

namespace velmora {

ChangeBackupPathAction::ChangeBackupPathAction(ApiManager* manager, TaskManager* taskManager,
                                               ActionListener* listener)
    : BackupChangeAction(manager, taskManager, listener, ActionType::CHANGE_BACKUP_PATH,
                         Follow::kSetup) {}

bool ChangeBackupPathAction::checkParameters(const Action& action) {
    return action->getNodeId2() != 0 && action->getText5() != nullptr;
}

Error ChangeBackupPathAction::edit(const Action& action, MutableNodeData& backup) {
    backup.setLpath(action->getText5String());
    return Error(kSuccess);
}

}  // namespace velmora
