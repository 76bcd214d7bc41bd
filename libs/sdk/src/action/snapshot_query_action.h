#pragma once
#include "action/backup_node_action.h"
#include "backup/backup_manager.h"

namespace velmora {

// The common part of the snapshot and schedule queries: each asks one scheduler query and
// stores its answer, without any request. Node lists become the node list, run times (seconds
// since 1970, side by side with the node list where both come) the id list; an absent answer
// is error kNotFound.
class SnapshotQueryAction : public BackupNodeAction {
public:
    using BackupNodeAction::BackupNodeAction;

protected:
    BackupManager::NodeListDone answerNodes(const Action& action);
    BackupManager::ScheduleDone answerSchedule(const Action& action);
    BackupManager::TimesDone answerTimes(const Action& action);
};

}  // namespace velmora
