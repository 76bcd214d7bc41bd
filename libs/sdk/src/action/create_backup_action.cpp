/*
 * Creates a backup node for the current device. process fills a new node from the action's fields
 * and sends it through sendAdded. finished applies the answer through finishChange, which passes
 * the stored backup to the backup manager.
 */
#include "action/create_backup_action.h"

#include "backup/backup_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/request.h"

namespace velmora {

CreateBackupAction::CreateBackupAction(ApiManager* manager, TaskManager* taskManager,
                                       ActionListener* listener)
    : BackupNodeAction(manager, taskManager, listener, ActionType::CREATE_BACKUP) {}

bool CreateBackupAction::checkParameters(const Action& action) {
    return backupInputsUsable(action);
}

void CreateBackupAction::process(const Action& action) {
    auto device = backups().getCurrentDevice();
    // Without a selected device nothing is built and the action ends with kForbidden.
    if (!device) {
        fail(action, kForbidden);
        return;
    }
    // Node id 3 and the new node's parent are both the device id, so the backup is added under the
    // device.
    action->setNodeId3(device->getId());
    auto backup = std::make_shared<MutableNodeData>();
    backup->setType(kNodeBackup);
    backup->setName(action->getText5String());
    backup->setDevice(device->getName());
    backup->setCron(action->getText3String());
    backup->setLpath(action->getText7String());
    backup->setStime(action->getValue3());
    backup->setParent(device->getId());
    // Both casts keep only the low bits: number 1 becomes a 16-bit count (70000 would become 4464)
    // and number 2 an 8-bit status.
    backup->setMaxSnapshots(static_cast<std::uint16_t>(action->getNumber1()));
    backup->setStatus(static_cast<std::uint8_t>(action->getNumber2()));
    auto nodes = std::make_shared<Cloud::NodeList>(Cloud::NodeList{backup});
    // The action and the add path get the same list, so the node the action reports is the one
    // that was sent.
    action->setNodes(asNodeList(nodes));
    sendAdded(action, std::move(nodes));
}

void CreateBackupAction::finished(std::shared_ptr<Request> request) {
    finishChange(request, [this](const auto& backup) { backups().addBackup(backup); });
}

}  // namespace velmora
