#pragma once
#include "action/backup_node_action.h"

namespace velmora {

// GET_CURRENT_DEVICE (40): the selected device as the node; no node, and no error, when none
// is selected.
class GetCurrentDeviceAction final : public BackupNodeAction {
public:
    GetCurrentDeviceAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
