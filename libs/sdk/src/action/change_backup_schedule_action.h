#pragma once
#include "action/backup_change_action.h"

namespace velmora {

// CHANGE_BACKUP_SCHEDULE (50): gives backup node id 2 the cron text 5 and, unless 64-bit value 3
// is 0, the start time value 3. A schedule that never runs from the backup's start time is
// refused with error kWrongParameters.
class ChangeBackupScheduleAction final : public BackupChangeAction {
public:
    ChangeBackupScheduleAction(ApiManager* manager, TaskManager* taskManager,
                               ActionListener* listener);
    bool checkParameters(const Action& action) override;

protected:
    Error edit(const Action& action, MutableNodeData& backup) override;
};

}  // namespace velmora
