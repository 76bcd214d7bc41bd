#pragma once
#include "action/backup_node_action.h"

namespace velmora {

// REGISTER_DEVICE (38): creates a device named text 5 under the backups root (node id 3 becomes the
// root's id) and selects it once the service has it: the new device is the node and the node list.
// A node of that name under the root already is the node, with error kAlreadyExists; error
// kForbidden without a backups root.
class RegisterDeviceAction final : public BackupNodeAction {
public:
    RegisterDeviceAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
    void finished(std::shared_ptr<Request> request) override;
};

}  // namespace velmora
