#pragma once
#include "action/backup_node_action.h"

namespace velmora {

// GET_DEVICES (42): every device of the account as the node list; error kUnknownError without a
// backups root.
class GetDevicesAction final : public BackupNodeAction {
public:
    GetDevicesAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
