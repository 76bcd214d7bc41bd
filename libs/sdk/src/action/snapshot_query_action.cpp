/*
 * Builds the callbacks that derived snapshot and schedule actions pass to BackupManager queries.
 * Each callback stores its answer on the action and ends the action with `succeed`. A null answer
 * ends it with kNotFound instead.
 */
#include "action/snapshot_query_action.h"

namespace velmora {

BackupManager::NodeListDone SnapshotQueryAction::answerNodes(const Action& action) {
    return guard().wrap([this, action](std::shared_ptr<BackupManager::NodeList> nodes) {
        if (!nodes) {
            fail(action, kNotFound);
            return;
        }
        action->setNodes(std::move(nodes));
        succeed(action);
    });
}

// Only the node list is checked for null. The run-time list is stored as it comes, side by side
// with the nodes.
BackupManager::ScheduleDone SnapshotQueryAction::answerSchedule(const Action& action) {
    return guard().wrap([this, action](std::shared_ptr<BackupManager::NodeList> nodes,
                                       std::shared_ptr<BackupManager::TimeList> times) {
        if (!nodes) {
            fail(action, kNotFound);
            return;
        }
        action->setNodes(std::move(nodes));
        action->setIdList(std::move(times));
        succeed(action);
    });
}

BackupManager::TimesDone SnapshotQueryAction::answerTimes(const Action& action) {
    // Here the run times are the whole answer, so a null time list alone ends the action with
    // kNotFound.
    return guard().wrap([this, action](std::shared_ptr<BackupManager::TimeList> times) {
        if (!times) {
            fail(action, kNotFound);
            return;
        }
        action->setIdList(std::move(times));
        succeed(action);
    });
}

}  // namespace velmora
