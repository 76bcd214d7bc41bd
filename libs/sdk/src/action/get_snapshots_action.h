#pragma once
#include "action/snapshot_query_action.h"

namespace velmora {

// GET_SNAPSHOTS (55): the snapshots of backup node id 2, oldest first.
class GetSnapshotsAction final : public SnapshotQueryAction {
public:
    GetSnapshotsAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
