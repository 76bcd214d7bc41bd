#pragma once
#include "action/snapshot_query_action.h"

namespace velmora {

// GET_NEXT_SNAPSHOTS_BY_DEVICE (57): the next run of each backup of device node id 2 with a valid
// schedule, active here or not (node list and id list, ascending time).
class GetNextSnapshotsByDeviceAction final : public SnapshotQueryAction {
public:
    GetNextSnapshotsByDeviceAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
