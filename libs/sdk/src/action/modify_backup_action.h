#pragma once
#include "action/backup_change_action.h"

namespace velmora {

// MODIFY_BACKUP (48): replaces every field of backup node id 2 that CREATE_BACKUP sets (name
// text 5, cron text 3, local path text 7, start time 64-bit value 3, maximum snapshots number 1,
// status number 2), with the same input checks; the backup is then active here when it
// belongs to the selected device.
class ModifyBackupAction final : public BackupChangeAction {
public:
    ModifyBackupAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    bool checkParameters(const Action& action) override;

protected:
    Error edit(const Action& action, MutableNodeData& backup) override;
};

}  // namespace velmora
