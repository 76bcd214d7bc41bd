#pragma once
#include "action/backup_node_action.h"

namespace velmora {

// RENAME_DEVICE (43): gives device node id 2 the name text 5; the renamed device is the node. When
// it is the selected device the scheduler takes the new node. Renaming only renames: it never
// selects a device. Error kNotFound for an unknown node, kForbidden for a node that is not a
// device.
class RenameDeviceAction final : public BackupNodeAction {
public:
    RenameDeviceAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
    void finished(std::shared_ptr<Request> request) override;
};

}  // namespace velmora
