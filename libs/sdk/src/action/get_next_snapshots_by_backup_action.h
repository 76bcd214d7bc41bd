#pragma once
#include "action/snapshot_query_action.h"

namespace velmora {

// GET_NEXT_SNAPSHOTS_BY_BACKUP (58): the next number 1 run times of backup node id 2 from now, as
// the id list. A count above BackupManager::kMostNextSnapshots is refused (Error kWrongParameters);
// a negative one gives an empty list.
class GetNextSnapshotsByBackupAction final : public SnapshotQueryAction {
public:
    GetNextSnapshotsByBackupAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
