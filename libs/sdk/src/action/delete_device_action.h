#pragma once
#include "action/backup_node_action.h"

namespace velmora {

// DELETE_DEVICE (44): deletes device node id 2 (the node) with its backups and snapshots. The
// snapshots in progress of its backups are cancelled and have ended before the delete goes out, so
// no run keeps uploading into a deleted tree. Deleting the selected device stops its backups and
// leaves no device selected. Error kNotFound for an unknown node, kForbidden for a node that is not
// a device or without a backups root, kCryptographicError when the key cannot be wrapped.
class DeleteDeviceAction final : public BackupNodeAction {
public:
    DeleteDeviceAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
    void finished(std::shared_ptr<Request> request) override;
};

}  // namespace velmora
