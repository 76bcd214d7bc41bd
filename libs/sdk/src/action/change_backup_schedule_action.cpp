/*
 * Changes a backup's schedule. checkParameters accepts only a cron text 5 that parses, on a
 * nonzero node id 2. edit runs on the backup copy: it picks the start time and confirms that the
 * schedule runs from it before it writes the two fields.
 */
#include "action/change_backup_schedule_action.h"

#include "backup/backup_manager.h"
#include "database/mutable_node_data.h"

namespace velmora {

ChangeBackupScheduleAction::ChangeBackupScheduleAction(ApiManager* manager,
                                                       TaskManager* taskManager,
                                                       ActionListener* listener)
    : BackupChangeAction(manager, taskManager, listener, ActionType::CHANGE_BACKUP_SCHEDULE,
                         Follow::kModify) {}

bool ChangeBackupScheduleAction::checkParameters(const Action& action) {
    return action->getNodeId2() != 0 && action->getText5() != nullptr &&
           backups().isCronExpressionValid(action->getText5String());
}

Error ChangeBackupScheduleAction::edit(const Action& action, MutableNodeData& backup) {
    // A value 3 of 0 keeps the backup's current start time, so 0 leaves stime as it is, while 5000
    // replaces it with 5000.
    const std::int64_t start = action->getValue3() != 0 ? action->getValue3() : backup.getStime();
    // This check comes before either field is written, so a refusal leaves the copy untouched and
    // nothing is sent.
    if (!backups().isScheduleRunnable(start, action->getText5String())) {
        return Error(kWrongParameters);
    }
    backup.setStime(start);
    backup.setCron(action->getText5String());
    return Error(kSuccess);
}

}  // namespace velmora
