#pragma once
#include "action/snapshot_query_action.h"

namespace velmora {

// GET_NEXT_SNAPSHOTS_BY_ACCOUNT (59): the next runs of the backups of every device, grouped by
// device (node list and id list). Error kNotFound without a backups root.
class GetNextSnapshotsByAccountAction final : public SnapshotQueryAction {
public:
    GetNextSnapshotsByAccountAction(ApiManager* manager, TaskManager* taskManager,
                                    ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
