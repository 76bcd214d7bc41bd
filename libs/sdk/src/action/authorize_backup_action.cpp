/*
 * Switches the backup scheduler on or off for one backup node of the current device, after looking
 * the node up in the cloud cache; every outcome goes through end.
 */
#include "action/authorize_backup_action.h"

#include "api/api_manager.h"
#include "backup/backup_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"

namespace velmora {

AuthorizeBackupAction::AuthorizeBackupAction(ApiManager* manager, TaskManager* taskManager,
                                             ActionListener* listener)
    : ActionProcessor(manager, taskManager, listener) {}

// The error is set first, so it is in the action data before the finish, as the protocol asks.
void AuthorizeBackupAction::end(const Action& action, Error error) {
    action->setError(error);
    notifyProcessed(action);
    notifyFinish(action);
}

void AuthorizeBackupAction::process(const Action& action) {
    getManager()->getCloud()->getNodeById(
        action->getNodeId2(), guard().wrap([this, action](Cloud::NodePtr node) {
            if (!node) {
                end(action, kNotFound);
                return;
            }
            if (node->getType() != kNodeBackup) {
                end(action, kWrongParameters);
                return;
            }
            BackupManager& backups = *getManager()->getBackupManager();
            const auto device = backups.getCurrentDevice();
            if (!device || node->getParent() != device->getId()) {
                end(action, kForbidden);
                return;
            }
            action->setNode(node);
            if (action->getNumber1() != 0) {
                backups.setupBackup(node);
            } else {
                backups.deleteBackup(node);
            }
            end(action, kSuccess);
        }));
}

}  // namespace velmora
