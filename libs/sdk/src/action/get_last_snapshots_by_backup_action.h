#pragma once
#include "action/snapshot_query_action.h"

namespace velmora {

// GET_LAST_SNAPSHOTS_BY_BACKUP (63): the newest number 1 snapshots of backup node id 2, newest
// first (all of them for a negative count).
class GetLastSnapshotsByBackupAction final : public SnapshotQueryAction {
public:
    GetLastSnapshotsByBackupAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
