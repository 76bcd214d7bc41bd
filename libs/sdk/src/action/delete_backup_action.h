#pragma once
#include "action/backup_node_action.h"

namespace velmora {

// DELETE_BACKUP (53): deletes backup node id 2 (the node) with its snapshots. A snapshot in
// progress is cancelled and has ended before the delete goes out, so no half-uploaded snapshot
// stays behind reported as one. The applied answer stops the backup here. Error kNotFound for an
// unknown node, kForbidden for a node that is not a backup or without a backups root,
// kCryptographicError when the key cannot be wrapped.
class DeleteBackupAction final : public BackupNodeAction {
public:
    DeleteBackupAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
