/*
 * Deletes a device node: process accepts the node only as a device and sends the delete only after
 * the backup manager has stopped that device's runs. finished then hands finishChange a step that
 * removes the device from the backup manager.
 */
#include "action/delete_device_action.h"

#include "backup/backup_manager.h"
#include "database/mutable_node_data.h"
#include "request/request.h"

namespace velmora {

DeleteDeviceAction::DeleteDeviceAction(ApiManager* manager, TaskManager* taskManager,
                                       ActionListener* listener)
    : BackupNodeAction(manager, taskManager, listener, ActionType::DELETE_DEVICE) {}

bool DeleteDeviceAction::checkParameters(const Action& action) {
    return action->getNodeId2() != 0;
}

void DeleteDeviceAction::process(const Action& action) {
    withNodeOfType(action, kNodeDevice, kForbidden, [this, action](auto device) {
        const std::uint64_t id = device->getId();
        // The id is copied before the node pointer is moved into sendDeleted, so the stop step
        // still knows which device to stop.
        sendDeleted(action, std::move(device), [this, id](std::function<void()> next) {
            backups().stopDeviceRuns(id, std::move(next));
        });
    });
}

void DeleteDeviceAction::finished(std::shared_ptr<Request> request) {
    finishChange(request, [this](const auto& device) { backups().deleteDevice(device); });
}

}  // namespace velmora
