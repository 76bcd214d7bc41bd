#pragma once
#include "action/backup_node_action.h"

namespace velmora {

// GET_BACKUPS (46): the backups of device node id 2 as the node list, or with node id 2 = 0 the
// backups active on this device (in id order, enabled or not). Error kUnknownError when the device
// has no backup list (unknown, or no backups root).
class GetBackupsAction final : public BackupNodeAction {
public:
    GetBackupsAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
