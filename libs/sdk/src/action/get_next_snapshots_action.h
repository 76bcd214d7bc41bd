#pragma once
#include "action/snapshot_query_action.h"

namespace velmora {

// GET_NEXT_SNAPSHOTS (56): the next run of every backup active on this device: the backups as the
// node list, their times as the id list, in ascending time. Error kNotFound without a selected
// device.
class GetNextSnapshotsAction final : public SnapshotQueryAction {
public:
    GetNextSnapshotsAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
