/*
 * Changes one backup node. The node must be a backup (kForbidden otherwise); a copy is edited and
 * sent as a rename request, and once that finishes the scheduler is told to set the backup up or
 * to modify it, as follow_ chose.
 */
#include "action/backup_change_action.h"

#include "backup/backup_manager.h"
#include "database/mutable_node_data.h"

namespace velmora {

BackupChangeAction::BackupChangeAction(ApiManager* manager, TaskManager* taskManager,
                                       ActionListener* listener, ActionType type, Follow follow)
    : BackupNodeAction(manager, taskManager, listener, type), follow_(follow) {}

void BackupChangeAction::process(const Action& action) {
    withNodeOfType(action, kNodeBackup, kForbidden, [this, action](auto backup) {
        // The edit is made on a copy, so the cached node is left as it is while the request goes.
        auto changed = std::make_shared<MutableNodeData>(*backup);
        const Error refused = edit(action, *changed);
        if (!refused.isSuccess()) {
            fail(action, refused);
            return;
        }
        sendRenamed(action, std::move(changed));
    });
}

void BackupChangeAction::finished(std::shared_ptr<Request> request) {
    finishChange(request, [this](const auto& backup) {
        if (follow_ == Follow::kSetup) {
            backups().setupBackup(backup);
        } else {
            backups().modifyBackup(backup);
        }
    });
}

}  // namespace velmora
