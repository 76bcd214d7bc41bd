#pragma once
#include "action/backup_change_action.h"

namespace velmora {

// RENAME_BACKUP (49): gives backup node id 2 the name text 5.
class RenameBackupAction final : public BackupChangeAction {
public:
    RenameBackupAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    bool checkParameters(const Action& action) override;

protected:
    Error edit(const Action& action, MutableNodeData& backup) override;
};

}  // namespace velmora
