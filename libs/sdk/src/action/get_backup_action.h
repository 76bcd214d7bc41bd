#pragma once
#include "action/backup_node_action.h"

namespace velmora {

// GET_BACKUP (45): with text 5, the child named text 5 of device node id 2; without, backup
// node id 2; as the node. Error kNotFound when there is none.
class GetBackupAction final : public BackupNodeAction {
public:
    GetBackupAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
