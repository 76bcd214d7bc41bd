#pragma once
#include "action/backup_node_action.h"

namespace velmora {

// GET_DEVICE (41): the device node id 2, or when that is 0 the device named text 5, as the
// node; error kNotFound when there is none.
class GetDeviceAction final : public BackupNodeAction {
public:
    GetDeviceAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
