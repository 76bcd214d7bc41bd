#pragma once
#include "action/snapshot_query_action.h"

namespace velmora {

// GET_LAST_SNAPSHOTS_BY_ACCOUNT (64): the newest snapshot of each backup of every device. Error
// kNotFound without a backups root.
class GetLastSnapshotsByAccountAction final : public SnapshotQueryAction {
public:
    GetLastSnapshotsByAccountAction(ApiManager* manager, TaskManager* taskManager,
                                    ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
