#pragma once
#include "action/snapshot_query_action.h"

namespace velmora {

// GET_LAST_SNAPSHOTS_BY_DEVICE (62): the newest snapshot of each backup of device node id 2.
class GetLastSnapshotsByDeviceAction final : public SnapshotQueryAction {
public:
    GetLastSnapshotsByDeviceAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
