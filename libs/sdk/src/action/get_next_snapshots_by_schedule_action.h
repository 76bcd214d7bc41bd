#pragma once
#include "action/snapshot_query_action.h"

namespace velmora {

// GET_NEXT_SNAPSHOTS_BY_SCHEDULE (60): the next number 1 run times of cron text 5 from start time
// 64-bit value 3, as the id list; an invalid text gives an empty list. A count above
// BackupManager::kMostNextSnapshots is refused (Error kWrongParameters); a negative one gives an
// empty list.
class GetNextSnapshotsByScheduleAction final : public SnapshotQueryAction {
public:
    GetNextSnapshotsByScheduleAction(ApiManager* manager, TaskManager* taskManager,
                                     ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
