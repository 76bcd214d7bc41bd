#pragma once
#include "action/backup_change_action.h"

namespace velmora {

// CHANGE_BACKUP_PATH (51): gives backup node id 2 the local path text 5; the backup is then
// active here when it belongs to the selected device.
class ChangeBackupPathAction final : public BackupChangeAction {
public:
    ChangeBackupPathAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    bool checkParameters(const Action& action) override;

protected:
    Error edit(const Action& action, MutableNodeData& backup) override;
};

}  // namespace velmora
