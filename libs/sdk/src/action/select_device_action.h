#pragma once
#include "action/backup_node_action.h"

namespace velmora {

// SELECT_DEVICE (39): makes device node id 2 the one this SDK acts for; the device is the node and
// its backups the node list. None of them becomes active here by this. Error kNotFound when node id
// 2 is not a device of the backups root.
class SelectDeviceAction final : public BackupNodeAction {
public:
    SelectDeviceAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
