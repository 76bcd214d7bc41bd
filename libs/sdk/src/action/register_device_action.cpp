/*
 * Creates a device node under the backups root and then makes it the selected device. process
 * checks for the root, looks the name up under it and sends a new device node. finished, given the
 * completed request, selects that device in the backup manager and finishes the action only after
 * the selection is done.
 */
#include "action/register_device_action.h"

#include "backup/backup_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/request.h"

namespace velmora {

RegisterDeviceAction::RegisterDeviceAction(ApiManager* manager, TaskManager* taskManager,
                                           ActionListener* listener)
    : BackupNodeAction(manager, taskManager, listener, ActionType::REGISTER_DEVICE) {}

bool RegisterDeviceAction::checkParameters(const Action& action) {
    // Only a name is required; the parent always comes from the backups root.
    return action->getText5() != nullptr;
}

void RegisterDeviceAction::process(const Action& action) {
    auto root = cloud().getRoot(kNodeBackups);
    if (!root) {
        fail(action, kForbidden);
        return;
    }
    // Set before the name lookup, so the root id is on the action even when the name is already
    // taken.
    action->setNodeId3(root->getId());
    cloud().getNodeByName(
        root->getId(), action->getText5String(),
        guard().wrap([this, action, rootId = root->getId()](Cloud::NodePtr existing) {
            // Any child of the root blocks its name, whatever its type.
            if (existing) {
                action->setNode(existing);
                fail(action, kAlreadyExists);
                return;
            }
            auto device = std::make_shared<MutableNodeData>();
            device->setType(kNodeDevice);
            device->setName(action->getText5String());
            device->setParent(rootId);
            auto nodes = std::make_shared<Cloud::NodeList>(Cloud::NodeList{device});
            action->setNodes(asNodeList(nodes));
            sendAdded(action, std::move(nodes));
        }));
}

void RegisterDeviceAction::finished(std::shared_ptr<Request> request) {
    auto action = request->getActionData();
    // A request that carries no action has nothing to finish.
    if (!action) {
        return;
    }
    auto device = action->getNode();
    if (!action->getError().isSuccess() || !device) {
        notifyFinish(action);
        return;
    }
    // The node list is reset to hold just the device before it is selected.
    action->setNodes(std::make_shared<NodeList>(NodeList{device}));
    backups().selectDevice(device, guard().wrap([this, action] { notifyFinish(action); }));
}

}  // namespace velmora
