/*
 * Sets a backup's status byte from number 2. Only node id 2 is checked, and edit writes the byte
 * onto the backup copy. With kModify, the scheduler re-arms the backup only when the backup is
 * active here.
 */
#include "action/change_backup_status_action.h"

#include "database/mutable_node_data.h"

namespace velmora {

ChangeBackupStatusAction::ChangeBackupStatusAction(ApiManager* manager, TaskManager* taskManager,
                                                   ActionListener* listener)
    : BackupChangeAction(manager, taskManager, listener, ActionType::CHANGE_BACKUP_STATUS,
                         Follow::kModify) {}

bool ChangeBackupStatusAction::checkParameters(const Action& action) {
    return action->getNodeId2() != 0;
}

Error ChangeBackupStatusAction::edit(const Action& action, MutableNodeData& backup) {
    // The cast keeps only the low 8 bits of number 2, so 258 is stored as 2.
    backup.setStatus(static_cast<std::uint8_t>(action->getNumber2()));
    return Error(kSuccess);
}

}  // namespace velmora
