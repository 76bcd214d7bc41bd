#pragma once
#include "action/snapshot_query_action.h"

namespace velmora {

// GET_LAST_SNAPSHOTS (61): the newest snapshot of each backup of the selected device. Error
// kNotFound without a selected device.
class GetLastSnapshotsAction final : public SnapshotQueryAction {
public:
    GetLastSnapshotsAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
