#pragma once
#include "action/backup_change_action.h"

namespace velmora {

// CHANGE_BACKUP_STATUS (52): gives backup node id 2 the status number 2 (0 enabled, 1 disabled,
// 2 pending; the byte is stored as given).
class ChangeBackupStatusAction final : public BackupChangeAction {
public:
    ChangeBackupStatusAction(ApiManager* manager, TaskManager* taskManager,
                             ActionListener* listener);
    bool checkParameters(const Action& action) override;

protected:
    Error edit(const Action& action, MutableNodeData& backup) override;
};

}  // namespace velmora
