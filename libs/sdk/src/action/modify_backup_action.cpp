/*
 * Edits an existing backup node in place. The shared backup-change base finds node id 2 and calls
 * edit, which overwrites each field from the action and always returns success.
 */
#include "action/modify_backup_action.h"

#include "database/mutable_node_data.h"

namespace velmora {

ModifyBackupAction::ModifyBackupAction(ApiManager* manager, TaskManager* taskManager,
                                       ActionListener* listener)
    : BackupChangeAction(manager, taskManager, listener, ActionType::MODIFY_BACKUP,
                         Follow::kSetup) {}

bool ModifyBackupAction::checkParameters(const Action& action) {
    return action->getNodeId2() != 0 && backupInputsUsable(action);
}

Error ModifyBackupAction::edit(const Action& action, MutableNodeData& backup) {
    backup.setName(action->getText5String());
    backup.setCron(action->getText3String());
    backup.setLpath(action->getText7String());
    backup.setStime(action->getValue3());
    // The casts keep only the low 16 bits of number 1 and the low 8 bits of number 2.
    backup.setMaxSnapshots(static_cast<std::uint16_t>(action->getNumber1()));
    backup.setStatus(static_cast<std::uint8_t>(action->getNumber2()));
    return Error(kSuccess);
}

}  // namespace velmora
