#pragma once
#include "action/backup_node_action.h"

namespace velmora {

// The common part of the actions that change fields of backup node id 2: a copy of the cached
// backup with the action's fields replaced is encrypted and sent as a rename request; the copy
// becomes the node. Once the service has it, the scheduler follows: `kSetup` activates and re-arms
// the backup whenever it belongs to the selected device, `kModify` re-arms it only when it is
// active here. Error kNotFound for an unknown node, kForbidden for a node that is not a backup.
class BackupChangeAction : public BackupNodeAction {
public:
    enum class Follow { kSetup, kModify };

    BackupChangeAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener,
                       ActionType type, Follow follow);
    void process(const Action& action) override;
    void finished(std::shared_ptr<Request> request) override;

protected:
    // Replaces the fields of `backup` (the copy) from the action; an Error other than success
    // ends the action with it before anything is sent.
    virtual Error edit(const Action& action, MutableNodeData& backup) = 0;

private:
    const Follow follow_;
};

}  // namespace velmora
