#pragma once
#include <cstdint>
#include <string>

#include "backup/backup_types.h"

namespace velmora {

class BackupLookups;

// When snapshots run next: the cron search over one schedule, over the active backups of the
// selected device, over the backups of a device and over the whole account. Nothing here
// talks to the server or changes the scheduler's state.
//
// Threads: runs on the SDK loop, as the lookups it asks. The searches run one after the
// other: callers ask for at most BackupManager::kMostNextSnapshots times at once. Owned by
// the scheduler.
class NextSnapshotQueries {
public:
    using NodeList = BackupTypes::NodeList;
    using TimeList = BackupTypes::TimeList;
    using TimesDone = BackupTypes::TimesDone;
    using ScheduleDone = BackupTypes::ScheduleDone;
    using Clock = BackupTypes::Clock;

    // lookups outlives this object.
    explicit NextSnapshotQueries(BackupLookups* lookups);
    NextSnapshotQueries(const NextSnapshotQueries&) = delete;
    NextSnapshotQueries& operator=(const NextSnapshotQueries&) = delete;

    // Replaces the wall clock that schedules are computed from; an empty clock restores it.
    void setClock(Clock clock);
    // Seconds since 1970 by the current clock.
    std::int64_t now() const { return clock_(); }

    bool isCronExpressionValid(const std::string& text) const;
    // True when the cron text parses and has a first run time from `start`.
    bool isScheduleRunnable(std::int64_t start, const std::string& cron) const;

    // count successive run times of the cron text: the first at or after start when start
    // lies ahead, else the first after now; -1 for each time the search cannot find. An
    // invalid text gives an empty list (and an error log). Answers at once.
    void getNextSnapshotsForSchedule(std::int64_t start, const std::string& cron,
                                     std::int32_t count, const TimesDone& done) const;
    // The next run of each of `backups` that has a cron text (ascending time; equal times in
    // list order); an invalid text is logged and skipped. Answers at once.
    void getNextSnapshotsOf(const NodeList& backups, const ScheduleDone& done) const;
    // count successive run times of the backup from now (its start time not considered).
    void getNextSnapshotsForBackup(std::uint64_t backupId, std::int32_t count, TimesDone done);
    // The next run of each backup of the device with a valid schedule, active here or not.
    void getNextSnapshotsForDevice(std::uint64_t deviceId, ScheduleDone done);
    // getNextSnapshotsForDevice over all devices, last device of the list first, each group
    // in ascending time.
    void getNextSnapshotsForAccount(ScheduleDone done);

private:
    BackupLookups* const lookups_;
    Clock clock_;
};

}  // namespace velmora
