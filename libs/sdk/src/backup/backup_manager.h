#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_lookups.h"
#include "backup/backup_types.h"
#include "backup/next_snapshot_queries.h"
#include "loop/lifetime_guard.h"
#include "loop/loop.h"
#include "velmora/action_listener.h"

namespace velmora {

class ActionExecutor;
class Cloud;
class TransferManager;
class MutableActionData;
class NodeData;

// The backup scheduler. It knows the device this SDK instance acts for, which of that
// device's backups are activated here, when each runs next (one one-shot loop timer per
// active, enabled backup), which backups have a snapshot in progress, and how many old
// snapshots to keep. A snapshot starts as a BACKUP action executed through the API manager;
// the scheduler hears of its end through the action's backup finish listener slot.
// It also answers the device, backup and snapshot lookups from the node cache and the cron
// search.
//
// Nothing of the device or the active backups is stored: the application selects its device
// and activates its backups again after every start and every complete cache reload.
//
// Threads: every operation, timer and callback runs on the SDK loop (asserted in debug
// builds). Answers that need no cache lookup are posted to the SDK loop, never called inline,
// except those marked "at once": the schedule queries, and getNextSnapshots and
// getLastSnapshots when there is no backups root or no selected device. Owned by the API
// manager.
class BackupManager : public ActionListener {
public:
    using NodePtr = BackupTypes::NodePtr;
    using NodeList = BackupTypes::NodeList;
    using TimeList = BackupTypes::TimeList;
    using Done = BackupTypes::Done;
    using NodeDone = BackupTypes::NodeDone;
    using NodeListDone = BackupTypes::NodeListDone;
    using TimesDone = BackupTypes::TimesDone;
    using ScheduleDone = BackupTypes::ScheduleDone;
    using Clock = BackupTypes::Clock;

    // None is owned. Snapshots run as actions of `executor`; a stopped backup's running
    // transfer is cancelled in `transfers`, which is asked only while the SDK loop runs (the
    // API manager lets the transfers go first, once its loops have ended). The others outlive
    // the scheduler.
    BackupManager(Cloud* cloud, Loop* sdkLoop, ActionExecutor* executor,
                  TransferManager* transfers);
    // Stops every timer. Runs on the SDK loop, or on any thread once that loop has ended.
    ~BackupManager() override;

    // Replaces the wall clock that schedules are computed from (tests).
    void setClock(Clock clock);

    // Takes the backups root from the cache and, with a selected device, selects it again
    // (which deactivates its backups); then calls back.
    void initialize(Done done);
    bool isInitialized() const { return backupsRoot_ != nullptr; }
    // Forgets the device, its active backups and timers, and the backups root. Running marks
    // stay: the runs in progress still end and clear them.
    void reset();

    // Makes device the selected one once its backups were looked up; the previous device's
    // backups are deactivated and the new device starts with none active.
    void selectDevice(NodePtr device, Done done);
    // Replaces the selected device's node when `device` is that device (a rename). It never
    // selects: with no device selected nothing changes, and a node of another device is
    // refused with an error log.
    void modifyDevice(NodePtr device, Done done);
    // With the selected device: deactivates all its backups and deselects it.
    void deleteDevice(const NodePtr& device);
    NodePtr getCurrentDevice() const { return device_; }
    // In id order.
    NodeList getActiveBackups() const;

    // Activates a backup of the selected device and arms its timer.
    void addBackup(const NodePtr& backup);
    // Re-arms an active backup with its changed node; inactive backups are left alone.
    void modifyBackup(const NodePtr& backup);
    // Makes the backup active with this node and (re)arms its timer from its schedule.
    void setupBackup(const NodePtr& backup);
    // Stops scheduling the backup here. Neither the node in the cloud nor a run in progress is
    // touched.
    void deleteBackup(const NodePtr& backup);

    // A backup (kNodeBackup) of the selected device.
    bool isBackup(const NodePtr& node) const;
    bool isBackupActive(const NodePtr& node) const;
    // A snapshot of the backup is in progress.
    bool isBackupRunning(const NodePtr& node) const;
    bool isBackupRunning(std::uint64_t backupId) const;
    // Marks the backup of a BACKUP action (node id 2) running for this action, and makes the
    // scheduler the action's backup finish listener so the mark goes when this action ends,
    // whoever started it. False, and nothing changes, while another run holds the mark: that
    // action must not start a snapshot. Called by the BACKUP action before it starts one.
    bool setBackupRunning(MutableActionData& action);
    bool isCronExpressionValid(const std::string& text) const;
    // True when the cron text parses and has a first run time from `start` (as a backup's
    // timer would look for it); a schedule such as 31 February never runs.
    bool isScheduleRunnable(std::int64_t start, const std::string& cron) const;
    // Cancels the snapshot in progress of each of `backupIds` (through the transfer manager,
    // by the running BACKUP action's tag) and calls back, posted, once all of those runs have
    // ended, or after kRunStopLimitMs when one never reports its end. Backups without a run
    // are skipped; with none at all the callback is posted at once.
    void stopRuns(const std::vector<std::uint64_t>& backupIds, Done done);
    // stopRuns for every backup of the device.
    void stopDeviceRuns(std::uint64_t deviceId, Done done);
    static constexpr std::int64_t kRunStopLimitMs = 60000;
    static constexpr std::int32_t kMostNextSnapshots = 1000;
    // The longest a backup's timer waits: a run further ahead (a start time far in the future)
    // is waited for in steps of this length, each ending in a new setup of the backup.
    static constexpr std::int64_t kLongestTimerSeconds = 86400;
    // Deletes the oldest snapshots above the backup's limit, as snapshotsToDelete chooses.
    void purgeSnapshots(const NodePtr& backup);

    // The end of a BACKUP action that holds the scheduler in its backup finish listener slot.
    void onActionFinish(std::shared_ptr<ActionData> action) override;

    // Lookups from the cache. Null when there is no backups root or the thing is not found.
    void getDevice(const std::string& name, NodeDone done);
    void getDeviceById(std::uint64_t id, NodeDone done);
    void getDevices(NodeListDone done);
    void getBackup(std::uint64_t deviceId, const std::string& name, NodeDone done);
    void getBackupById(std::uint64_t id, NodeDone done);
    void getBackups(std::uint64_t deviceId, NodeListDone done);
    // Oldest first.
    void getSnapshots(std::uint64_t backupId, NodeListDone done);

    // count successive run times of the cron text: the first at or after start when start
    // lies ahead, else the first after now; -1 for each time the search cannot find. An
    // invalid text gives an empty list. Answers at once.
    //
    // The searches run on the SDK loop, one after the other: callers ask for at most
    // kMostNextSnapshots times at once.
    void getNextSnapshotsForSchedule(std::int64_t start, const std::string& cron,
                                     std::int32_t count, TimesDone done);
    // The next run of every active backup (ascending time; equal times in id order). At once;
    // without a backups root or a selected device a null node list and an empty time list.
    void getNextSnapshots(ScheduleDone done);
    // count successive run times of the backup from now (its start time not considered).
    void getNextSnapshotsForBackup(std::uint64_t backupId, std::int32_t count, TimesDone done);
    // The next run of each backup of the device with a valid schedule, active here or not.
    void getNextSnapshotsForDevice(std::uint64_t deviceId, ScheduleDone done);
    // getNextSnapshotsForDevice over all devices, last device of the list first, each group
    // in ascending time.
    void getNextSnapshotsForAccount(ScheduleDone done);
    // The backup's snapshots newest first, cut to count when count > 0.
    void getLastSnapshotsForBackup(std::uint64_t backupId, std::int32_t count, NodeListDone done);
    // The newest snapshot of each backup of the device, last backup of the list first.
    void getLastSnapshotsForDevice(std::uint64_t deviceId, NodeListDone done);
    void getLastSnapshotsForAccount(NodeListDone done);
    // getLastSnapshotsForDevice of the selected device; null at once without a backups root or
    // a selected device.
    void getLastSnapshots(NodeListDone done);

private:
    void armTimer(const NodePtr& backup, const std::shared_ptr<TimeList>& times);
    void onTimer(const NodePtr& backup);
    void stopTimer(const NodePtr& backup);
    void deleteSnapshots(const NodePtr& backup, const std::shared_ptr<NodeList>& snapshots);
    void post(Done task) const;
    // Calls the stop waiters whose last run has ended.
    void releaseStopWaiters(std::uint64_t backupId);
    std::int64_t now() const { return queries_.now(); }
    void assertOnLoop() const;

    Cloud* const cloud_;
    Loop* const sdkLoop_;
    ActionExecutor* const executor_;
    TransferManager* const transfers_;
    NodePtr backupsRoot_;
    NodePtr device_;
    // Read the root and the device above, so they come after them. They take the guard below by
    // reference: built after them, it is only stored until then, and it ends before they go.
    BackupLookups lookups_;
    NextSnapshotQueries queries_;
    std::map<std::uint64_t, NodePtr> activeBackups_;
    // Backup id -> id of the action whose run holds the mark.
    std::map<std::uint64_t, std::int32_t> runningBackups_;
    std::map<std::uint64_t, Loop::TimerId> timers_;
    // Callers of stopRuns waiting for runs to end: the backup ids still running, the callback
    // and the timer that bounds the wait.
    struct StopWaiter {
        std::set<std::uint64_t> backups;
        Done done;
        Loop::TimerId limit = Loop::invalidTimer();
    };
    std::map<std::uint64_t, StopWaiter> stopWaiters_;
    std::uint64_t nextStopWaiter_ = 1;
    // Guards what is posted and what the cache answers from the database loop: none of it runs
    // once the manager is gone. Last, so that every token ends before the members above go.
    LifetimeGuard guard_;
};

}  // namespace velmora
