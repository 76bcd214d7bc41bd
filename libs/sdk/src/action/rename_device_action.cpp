/*
 * Renames a device node and, once the rename request has ended, gives the renamed node to the
 * backup manager. process checks the node's type and sends a renamed copy; finished calls
 * modifyDevice before it finishes the action.
 */
#include "action/rename_device_action.h"

#include "backup/backup_manager.h"
#include "database/mutable_node_data.h"
#include "request/request.h"

namespace velmora {

RenameDeviceAction::RenameDeviceAction(ApiManager* manager, TaskManager* taskManager,
                                       ActionListener* listener)
    : BackupNodeAction(manager, taskManager, listener, ActionType::RENAME_DEVICE) {}

bool RenameDeviceAction::checkParameters(const Action& action) {
    return action->getNodeId2() != 0 && action->getText5() != nullptr;
}

void RenameDeviceAction::process(const Action& action) {
    withNodeOfType(action, kNodeDevice, kForbidden, [this, action](auto device) {
        // The found node is copied rather than changed, so only the sent copy carries the new
        // name.
        auto renamed = std::make_shared<MutableNodeData>(*device);
        renamed->setName(action->getText5String());
        sendRenamed(action, std::move(renamed));
    });
}

void RenameDeviceAction::finished(std::shared_ptr<Request> request) {
    auto action = request->getActionData();
    if (!action) {
        return;
    }
    // A failed action, or one without a node, finishes at once and leaves the backup manager
    // alone.
    if (!action->getError().isSuccess() || !action->getNode()) {
        notifyFinish(action);
        return;
    }
    backups().modifyDevice(action->getNode(),
                           guard().wrap([this, action] { notifyFinish(action); }));
}

}  // namespace velmora
