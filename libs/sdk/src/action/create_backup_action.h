#pragma once
#include "action/backup_node_action.h"

namespace velmora {

// CREATE_BACKUP (47): creates a backup of the selected device (node id 3 becomes its id): name text
// 5, cron text 3, local path text 7, start time 64-bit value 3, maximum snapshots number 1 and
// status number 2 (0 to 2). Once the service has it, it is the node and is active and scheduled
// here. Error kWrongParameters for unusable inputs, a schedule that never runs included; error
// kForbidden without a selected device.
class CreateBackupAction final : public BackupNodeAction {
public:
    CreateBackupAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
    void finished(std::shared_ptr<Request> request) override;
};

}  // namespace velmora
