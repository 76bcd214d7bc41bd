/*
 * Schedules the selected device's backups and starts their snapshots. setupBackup records a backup
 * as active and asks the schedule queries for its next time. armTimer turns that time into an
 * SDK-loop timer, and onTimer starts a BACKUP action, then sets the backup up again for the
 * following slot. setBackupRunning marks a running snapshot per backup by action id, and
 * onActionFinish clears the mark, releases stopRuns callers waiting on that run, and trims
 * snapshots beyond the backup's limit. Lookups and schedule queries are forwarded to lookups_ and
 * queries_, which read the root, device and guard held here.
 */
#include "backup/backup_manager.h"

#include <cassert>

#include "backup/snapshot_retention.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "execution/action_executor.h"
#include "transfer/transfer_manager.h"
#include "velmora/action_type.h"
#include "velmora/error.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"
#include "velmora/node_data.h"

namespace velmora {

namespace {

// The index passed to the cache's getRoot when initialize reads the backups root.
constexpr std::uint32_t kBackupsRootIndex = 1;

}  // namespace

// lookups_ keeps references to backupsRoot_, device_ and guard_, so each change to them here is
// seen by its next lookup. queries_ works through lookups_.
BackupManager::BackupManager(Cloud* cloud, Loop* sdkLoop, ActionExecutor* executor,
                             TransferManager* transfers)
    : cloud_(cloud),
      sdkLoop_(sdkLoop),
      executor_(executor),
      transfers_(transfers),
      lookups_(cloud, sdkLoop, backupsRoot_, device_, guard_),
      queries_(&lookups_) {}

// Dropping the selected device stops every active backup's timer. Then the stop waiters' limit
// timers go; their done callbacks are not called.
BackupManager::~BackupManager() {
    deleteDevice(device_);
    for (const auto& [key, waiter] : stopWaiters_) {
        sdkLoop_->removeTimer(waiter.limit);
    }
}

void BackupManager::setClock(Clock clock) {
    queries_.setClock(std::move(clock));
}

void BackupManager::assertOnLoop() const {
    assert(sdkLoop_ == nullptr || sdkLoop_->isCurrentThread());
}

void BackupManager::post(Done task) const {
    if (task) {
        Loop::runOnLoop(sdkLoop_, guard_.wrap(std::move(task)));
    }
}

void BackupManager::initialize(Done done) {
    assertOnLoop();
    // The root is read again on every call. A device selected earlier is then selected again under
    // this root.
    backupsRoot_ = cloud_->getRoot(kBackupsRootIndex);
    if (device_ != nullptr) {
        selectDevice(device_, std::move(done));
        return;
    }
    post(std::move(done));
}

void BackupManager::reset() {
    assertOnLoop();
    // The timers stop and the active backups are forgotten before the root goes.
    deleteDevice(device_);
    backupsRoot_.reset();
}

void BackupManager::selectDevice(NodePtr device, Done done) {
    assertOnLoop();
    // A null device keeps the current selection and only answers.
    if (device == nullptr) {
        post(std::move(done));
        return;
    }
    const std::uint64_t id = device->getId();
    // The lookup's list is ignored. Its answer only marks when the switch happens, and the switch
    // happens even if the device is not found under the root.
    getBackups(id, [this, device = std::move(device), done = std::move(done)](
                       std::shared_ptr<NodeList> /*backups*/) mutable {
        // The previous device's active backups and timers are dropped before the new device is
        // stored.
        deleteDevice(device_);
        device_ = std::move(device);
        post(std::move(done));
    });
}

void BackupManager::modifyDevice(NodePtr device, Done done) {
    assertOnLoop();
    // Renaming never selects: which device this SDK acts for is chosen only by selecting or
    // registering one, so renaming some device while none is selected leaves none selected.
    if (device != nullptr && device_ != nullptr && device_->getId() == device->getId()) {
        device_ = std::move(device);
    } else if (device_ != nullptr) {
        // A different id while a device is selected is logged and changes nothing.
        logAt("velmora::BackupManager::modifyDevice", spdlog::level::err,
              "Modifying wrong device: {} - {}", device ? device->getName() : "",
              device_->getName());
    }
    post(std::move(done));
}

void BackupManager::deleteDevice(const NodePtr& device) {
    // Acts only on the selected device, matched by id.
    if (device_ == nullptr || device == nullptr || device->getId() != device_->getId()) {
        return;
    }
    while (!activeBackups_.empty()) {
        // deleteBackup removes the entry, so the copy keeps the node alive meanwhile.
        const NodePtr backup = activeBackups_.begin()->second;
        deleteBackup(backup);
        // Erasing here as well covers an entry that deleteBackup's checks turned away. Each pass
        // then shrinks the map by one, so the loop ends.
        activeBackups_.erase(backup->getId());
    }
    device_.reset();
}

// The active nodes are copied out, so later setups or deletes do not change the caller's list.
BackupManager::NodeList BackupManager::getActiveBackups() const {
    NodeList backups;
    for (const auto& [id, backup] : activeBackups_) {
        backups.push_back(backup);
    }
    return backups;
}

void BackupManager::addBackup(const NodePtr& backup) {
    assertOnLoop();
    if (backup == nullptr) {
        return;
    }
    // With a device selected, a backup of another device is refused. With none selected,
    // setupBackup logs and refuses it.
    if (device_ != nullptr && backup->getParent() != device_->getId()) {
        logAt("velmora::BackupManager::addBackup", spdlog::level::warn,
              "Device doesn't match in addBackup");
        return;
    }
    setupBackup(backup);
}

void BackupManager::modifyBackup(const NodePtr& backup) {
    assertOnLoop();
    if (backup == nullptr) {
        return;
    }
    if (device_ != nullptr && backup->getParent() != device_->getId()) {
        logAt("velmora::BackupManager::modifyBackup", spdlog::level::warn,
              "Device doesn't match in modifyBackup");
        return;
    }
    // Only backups already active are set up again; any other backup stays unscheduled.
    if (activeBackups_.count(backup->getId()) == 0) {
        logAt("velmora::BackupManager::modifyBackup", spdlog::level::debug,
              "Modified backup is not active");
        return;
    }
    setupBackup(backup);
}

void BackupManager::setupBackup(const NodePtr& backup) {
    assertOnLoop();
    if (backup == nullptr) {
        return;
    }
    if (device_ == nullptr) {
        logAt("velmora::BackupManager::setupBackup", spdlog::level::warn, "No device selected");
        return;
    }
    if (backup->getParent() != device_->getId()) {
        logAt("velmora::BackupManager::setupBackup", spdlog::level::warn,
              "Device doesn't match in setupBackup");
        return;
    }
    // The backup is marked active before its time is known, and this node replaces an older one
    // with the same id.
    activeBackups_[backup->getId()] = backup;
    const char* cron = backup->getCron();
    // Asks for one next time from the backup's start time and cron; a null cron is passed as an
    // empty string. The answer arms the timer.
    getNextSnapshotsForSchedule(backup->getStime(), cron != nullptr ? cron : "", 1,
                                [this, backup](std::shared_ptr<TimeList> times) {
                                    armTimer(backup, times);
                                });
}

void BackupManager::stopTimer(const NodePtr& backup) {
    // A backup without a timer is left as it is.
    auto timer = timers_.find(backup->getId());
    if (timer == timers_.end()) {
        return;
    }
    logAt("velmora::BackupManager::stopTimer", spdlog::level::debug,
          "Stopping previous timer for backup: {}", backup->getName());
    sdkLoop_->removeTimer(timer->second);
    timers_.erase(timer);
}

void BackupManager::armTimer(const NodePtr& backup, const std::shared_ptr<TimeList>& times) {
    // When no time comes back, any earlier timer stays in place.
    if (times == nullptr || times->empty()) {
        return;
    }
    stopTimer(backup);
    // A disabled backup loses its timer but stays among the active backups.
    if (!backup->isActive()) {
        logAt("velmora::BackupManager::armTimer", spdlog::level::debug, "Backup is disabled: {}",
              backup->getName());
        return;
    }
    // Old snapshots are trimmed on every arming.
    purgeSnapshots(backup);
    // A search that found no time gives -1: the negative delay below then arms a timer that
    // the loop never fires, so the backup stays active and never runs.
    std::int64_t delay = times->front() - now();
    // For a next time of 1000 and now() of 940, delay is 60 and the timer waits 60000 ms. A
    // pending backup waits 0 instead, even when its schedule found no time.
    if (backup->isPending()) {
        logAt("velmora::BackupManager::armTimer", spdlog::level::debug,
              "Backup is pending. Triggering an immediate snapshot: {}", backup->getName());
        delay = 0;
    } else {
        logAt("velmora::BackupManager::armTimer", spdlog::level::debug,
              "Backup {} will be executed in {} seconds", backup->getName(), delay);
    }
    if (times->front() < 0 && !backup->isPending()) {
        // The loop counts a negative time-out as 0; a backup whose schedule never matches
        // must not run at once, so it gets no timer at all.
        return;
    }
    // A run further ahead than the longest wait (whose milliseconds could overflow) is not
    // started when the wait ends: the backup is set up again and waits for the rest.
    const bool waitsInSteps = delay > kLongestTimerSeconds;
    // For example, if the schedule keeps giving the same time, a run two and a half longest waits
    // ahead takes two full waits, each followed by a fresh setup, and then a shorter last one.
    if (waitsInSteps) {
        delay = kLongestTimerSeconds;
    }
    const Loop::TimerId timer = sdkLoop_->addTimer(
        Loop::invalidTimer(), delay * 1000, [this, backup, waitsInSteps](Loop::TimerId) {
            if (waitsInSteps) {
                // The entry is erased before setupBackup, so the re-arming starts from no timer
                // for this backup.
                timers_.erase(backup->getId());
                setupBackup(backup);
                return;
            }
            onTimer(backup);
        });
    // When the loop refuses the timer, the backup is left without an entry.
    if (timer == Loop::invalidTimer()) {
        return;
    }
    timers_[backup->getId()] = timer;
    logAt("velmora::BackupManager::armTimer", spdlog::level::debug,
          "New timer started for backup: {} ({} seconds)", backup->getName(), delay);
}

void BackupManager::onTimer(const NodePtr& fired) {
    assertOnLoop();
    // The fired timer is spent, so its entry goes before anything re-arms.
    timers_.erase(fired->getId());
    NodePtr backup = fired;
    if (backup->isPending()) {
        logAt("velmora::BackupManager::onTimer", spdlog::level::debug,
              "Removing pending status: {}", backup->getName());
        // A copy with status 0 replaces the node here and in the active map. Otherwise the
        // setupBackup below would see the backup as pending, arm a zero delay and run it again at
        // once.
        auto cleared = std::make_shared<MutableNodeData>(*backup);
        cleared->setStatus(0);
        backup = cleared;
        activeBackups_[backup->getId()] = backup;
        // The cleared status is also sent through the executor as a CHANGE_BACKUP_STATUS action,
        // with the backup id and number 0.
        auto status = std::make_shared<MutableActionData>(ActionType::CHANGE_BACKUP_STATUS);
        status->setNodeId2(backup->getId());
        status->setNumber2(0);
        executor_->executeAction(status);
    }
    if (isBackupRunning(backup->getId())) {
        // The run started for an earlier slot is still going: this slot is skipped rather
        // than starting a second snapshot of the same backup.
        logAt("velmora::BackupManager::onTimer", spdlog::level::warn,
              "[{}] Unable to run simultaneous snapshots of the same backup", backup->getName());
    } else {
        // The backup's name and id travel in text5 and nodeId2, which onActionFinish reads back.
        // The listener is this scheduler.
        auto action = std::make_shared<MutableActionData>(ActionType::BACKUP);
        action->setNode(backup);
        action->setText5(backup->getName());
        action->setNodeId2(backup->getId());
        action->setListener(this);
        const char* path = backup->getLpath();
        logAt("velmora::BackupManager::onTimer", spdlog::level::debug,
              "Starting snapshot {} for folder {} in device {}", backup->getName(),
              path != nullptr ? path : "", device_ ? device_->getName() : "");
        executor_->executeAction(action);
    }
    // Reached after both branches, so a skipped slot still schedules the next one.
    setupBackup(backup);
}

void BackupManager::onActionFinish(std::shared_ptr<ActionData> action) {
    assertOnLoop();
    if (action == nullptr) {
        return;
    }
    const std::string name = action->getText5String();
    logAt("velmora::BackupManager::onActionFinish", spdlog::level::debug, "Snapshot finished: {}",
          name);
    const std::uint64_t id = action->getNodeId2();
    const Error error = action->getError();
    // Logging happens only for backups still active. A finish for any other id can still clear its
    // mark below.
    auto active = activeBackups_.find(id);
    if (active != activeBackups_.end()) {
        // kServerIsBusy is kept apart from other errors because no snapshot ran.
        if (error.getCode() == kServerIsBusy) {
            logAt("velmora::BackupManager::onActionFinish", spdlog::level::warn,
                  "[{}] Unable to run simultaneous snapshots of the same backup",
                  active->second->getName());
        } else if (error.isSuccess()) {
            logAt("velmora::BackupManager::onActionFinish", spdlog::level::info,
                  "[{}] Snapshot finished successfully {}: {}", name, error.getCode(),
                  error.getName());
        } else {
            logAt("velmora::BackupManager::onActionFinish", spdlog::level::err,
                  "[{}] Snapshot finished with error {}: {}", name, error.getCode(),
                  error.getName());
        }
    }
    // Only the run that set the mark clears it: an action refused because another snapshot
    // is in progress, or one that failed before it started, leaves the mark of the run that
    // still goes on.
    auto running = runningBackups_.find(id);
    if (running != runningBackups_.end() && running->second == action->getId()) {
        runningBackups_.erase(running);
        // A stopRuns caller waiting on this backup is answered once every run it waits for has
        // ended.
        releaseStopWaiters(id);
    }
    // A busy refusal made no snapshot, so there is nothing new to trim.
    if (active != activeBackups_.end() && error.getCode() != kServerIsBusy) {
        purgeSnapshots(active->second);
    }
}

void BackupManager::deleteBackup(const NodePtr& backup) {
    assertOnLoop();
    if (backup == nullptr) {
        return;
    }
    if (device_ == nullptr) {
        logAt("velmora::BackupManager::deleteBackup", spdlog::level::warn, "No device selected");
        return;
    }
    if (backup->getParent() != device_->getId()) {
        logAt("velmora::BackupManager::deleteBackup", spdlog::level::warn,
              "Device doesn't match in deleteBackup");
        return;
    }
    // armTimer gives inactive backups no timer, so a missing timer is an error only for an active
    // backup.
    if (timers_.count(backup->getId()) != 0) {
        stopTimer(backup);
    } else if (backup->isActive()) {
        logAt("velmora::BackupManager::deleteBackup", spdlog::level::err,
              "No timer for active backup: {}", backup->getName());
    }
    // The erase tells whether the backup was active.
    if (activeBackups_.erase(backup->getId()) != 0) {
        logAt("velmora::BackupManager::deleteBackup", spdlog::level::debug, "Deleting backup: {}",
              backup->getName());
    } else {
        logAt("velmora::BackupManager::deleteBackup", spdlog::level::err,
              "Backup to delete not found: {}", backup->getName());
    }
}

bool BackupManager::isBackup(const NodePtr& node) const {
    // False whenever no device is selected.
    return node != nullptr && node->getType() == kNodeBackup && device_ != nullptr &&
           node->getParent() == device_->getId();
}

bool BackupManager::isBackupActive(const NodePtr& node) const {
    return isBackup(node) && activeBackups_.count(node->getId()) != 0;
}

bool BackupManager::isBackupRunning(const NodePtr& node) const {
    return node != nullptr && isBackupRunning(node->getId());
}

bool BackupManager::isBackupRunning(std::uint64_t backupId) const {
    // Any mark counts, whichever action holds it.
    return runningBackups_.count(backupId) != 0;
}

bool BackupManager::setBackupRunning(MutableActionData& action) {
    assertOnLoop();
    // The mark maps the backup (nodeId2) to the action id. For example, action 7 marking backup 42
    // succeeds, action 7 marking it again succeeds, and action 9 is refused until action 7
    // finishes.
    const auto [mark, added] = runningBackups_.emplace(action.getNodeId2(), action.getId());
    // The BACKUP action marks its run before handing it over, and the run marks it again when
    // it starts: only a mark held by another action refuses.
    if (!added && mark->second != action.getId()) {
        return false;
    }
    // This makes onActionFinish of this action the call that clears the mark.
    action.setListener(this);
    return true;
}

bool BackupManager::isCronExpressionValid(const std::string& text) const {
    return queries_.isCronExpressionValid(text);
}

bool BackupManager::isScheduleRunnable(std::int64_t start, const std::string& cron) const {
    return queries_.isScheduleRunnable(start, cron);
}

void BackupManager::stopRuns(const std::vector<std::uint64_t>& backupIds, Done done) {
    assertOnLoop();
    StopWaiter waiter;
    // Only backups with a run in progress are waited for; duplicate ids collapse in the set.
    for (std::uint64_t id : backupIds) {
        if (runningBackups_.count(id) != 0) {
            waiter.backups.insert(id);
        }
    }
    if (waiter.backups.empty()) {
        // With nothing to wait for, done is posted at once.
        post(std::move(done));
        return;
    }
    // Keys come from a counter that only grows, so the limit timer cannot confuse a waiter already
    // removed with a later one.
    const std::uint64_t key = nextStopWaiter_++;
    waiter.done = std::move(done);
    // A run that never reports its end must not hold the caller for ever.
    waiter.limit =
        sdkLoop_->addTimer(Loop::invalidTimer(), kRunStopLimitMs, [this, key](Loop::TimerId) {
            // The waiter may already be gone, released when its runs ended.
            auto found = stopWaiters_.find(key);
            if (found == stopWaiters_.end()) {
                return;
            }
            logAt("velmora::BackupManager::stopRuns", spdlog::level::warn,
                  "Snapshot runs did not end in time after being cancelled");
            Done done = std::move(found->second.done);
            stopWaiters_.erase(found);
            post(std::move(done));
        });
    // The set is copied and the waiter stored before cancelling. A cancel that ends a run inside
    // the call reaches releaseStopWaiters, which edits or erases the stored waiter, so the loop
    // walks the copy instead.
    const std::set<std::uint64_t> backups = waiter.backups;
    stopWaiters_.emplace(key, std::move(waiter));
    for (std::uint64_t id : backups) {
        auto running = runningBackups_.find(id);
        // A run ended by an earlier cancel in this loop has no mark left.
        if (running == runningBackups_.end()) {
            continue;
        }
        logAt("velmora::BackupManager::stopRuns", spdlog::level::debug,
              "Cancelling the snapshot in progress of backup {} (action {})", id, running->second);
        // The tag of a transfer action is its action's id. A cancel may end the run inside
        // this call, which then releases the waiter.
        transfers_->cancelAction(running->second);
    }
}

void BackupManager::stopDeviceRuns(std::uint64_t deviceId, Done done) {
    assertOnLoop();
    // A device that is not found gives an empty id list, which answers at once.
    getBackups(deviceId, [this, done = std::move(done)](std::shared_ptr<NodeList> backups) mutable {
        std::vector<std::uint64_t> ids;
        if (backups != nullptr) {
            for (const NodePtr& backup : *backups) {
                ids.push_back(backup->getId());
            }
        }
        stopRuns(ids, std::move(done));
    });
}

void BackupManager::releaseStopWaiters(std::uint64_t backupId) {
    // Each waiter drops this backup. For example, a waiter for backups 3 and 5 answers only after
    // both runs have ended.
    for (auto it = stopWaiters_.begin(); it != stopWaiters_.end();) {
        it->second.backups.erase(backupId);
        if (!it->second.backups.empty()) {
            ++it;
            continue;
        }
        // The limit timer is removed and the waiter erased as done is posted, so each waiter
        // answers once.
        sdkLoop_->removeTimer(it->second.limit);
        post(std::move(it->second.done));
        it = stopWaiters_.erase(it);
    }
}

void BackupManager::purgeSnapshots(const NodePtr& backup) {
    const std::int32_t limit = backup->getMaxSnapshots();
    // A limit of 0 or below means the backup has no limit.
    if (limit < 1) {
        logAt("velmora::BackupManager::purgeSnapshots", spdlog::level::debug,
              "No snapshot limit for backup: {}", backup->getName());
        return;
    }
    logAt("velmora::BackupManager::purgeSnapshots", spdlog::level::debug,
          "Checking the number of snapshots for backup: {} (limit {})", backup->getName(), limit);
    // Count 0 fetches every snapshot, newest first.
    getLastSnapshotsForBackup(backup->getId(), 0,
                              [this, backup](std::shared_ptr<NodeList> snapshots) {
                                  deleteSnapshots(backup, snapshots);
                              });
}

// The snapshots to go are chosen by snapshotsToDelete; each goes as a DELETE_NODE action.
void BackupManager::deleteSnapshots(const NodePtr& backup,
                                    const std::shared_ptr<NodeList>& snapshots) {
    // Also reached when the lookup failed.
    if (snapshots == nullptr || snapshots->empty()) {
        logAt("velmora::BackupManager::deleteSnapshots", spdlog::level::warn,
              "No snapshots found for backup {}", backup->getName());
        return;
    }
    const std::int64_t limit = backup->getMaxSnapshots();
    const auto count = static_cast<std::int64_t>(snapshots->size());
    // For example, with a limit of 5, seven snapshots go on to deletion, while five or fewer
    // delete nothing.
    if (count <= limit) {
        logAt("velmora::BackupManager::deleteSnapshots", spdlog::level::debug,
              "{} of {} snapshots found for backup {}", count, limit, backup->getName());
        return;
    }
    logAt("velmora::BackupManager::deleteSnapshots", spdlog::level::debug,
          "There are too many snapshots for backup {} ({} of {})", backup->getName(), count,
          limit);
    // The statuses keep the newest-first order, so the positions snapshotsToDelete returns index
    // the same list. Whether a run is in progress is passed along with the limit.
    std::vector<std::uint8_t> statuses;
    statuses.reserve(snapshots->size());
    for (const NodePtr& snapshot : *snapshots) {
        statuses.push_back(snapshot->getStatus());
    }
    for (std::size_t position : snapshotsToDelete(limit, statuses, isBackupRunning(backup))) {
        const NodePtr& snapshot = (*snapshots)[position];
        logAt("velmora::BackupManager::deleteSnapshots", spdlog::level::debug,
              "Deleting snapshot: {}", snapshot->getName());
        auto remove = std::make_shared<MutableActionData>(ActionType::DELETE_NODE);
        remove->setNodeId2(snapshot->getId());
        // Each deletion is its own action, carrying the snapshot id in nodeId2.
        executor_->executeAction(remove);
    }
}

// The lookups and schedule queries answer for the scheduler.

void BackupManager::getDevice(const std::string& name, NodeDone done) {
    // This and the lookups below are forwarded to lookups_, which answers as described there.
    assertOnLoop();
    lookups_.getDevice(name, std::move(done));
}

void BackupManager::getDeviceById(std::uint64_t id, NodeDone done) {
    assertOnLoop();
    lookups_.getDeviceById(id, std::move(done));
}

void BackupManager::getDevices(NodeListDone done) {
    assertOnLoop();
    lookups_.getDevices(std::move(done));
}

void BackupManager::getBackup(std::uint64_t deviceId, const std::string& name, NodeDone done) {
    assertOnLoop();
    lookups_.getBackup(deviceId, name, std::move(done));
}

void BackupManager::getBackupById(std::uint64_t id, NodeDone done) {
    assertOnLoop();
    lookups_.getBackupById(id, std::move(done));
}

void BackupManager::getBackups(std::uint64_t deviceId, NodeListDone done) {
    assertOnLoop();
    lookups_.getBackups(deviceId, std::move(done));
}

void BackupManager::getSnapshots(std::uint64_t backupId, NodeListDone done) {
    assertOnLoop();
    lookups_.getSnapshots(backupId, std::move(done));
}

void BackupManager::getNextSnapshotsForSchedule(std::int64_t start, const std::string& cron,
                                                std::int32_t count, TimesDone done) {
    // Forwarded as is; setupBackup reaches the schedule through this.
    queries_.getNextSnapshotsForSchedule(start, cron, count, done);
}

void BackupManager::getNextSnapshots(ScheduleDone done) {
    assertOnLoop();
    if (backupsRoot_ == nullptr || device_ == nullptr) {
        // Without a root or a device, the answer comes inside this call: a null node and an empty
        // time list.
        done(nullptr, std::make_shared<TimeList>());
        return;
    }
    // The schedule covers only the selected device's active backups.
    queries_.getNextSnapshotsOf(getActiveBackups(), done);
}

void BackupManager::getNextSnapshotsForBackup(std::uint64_t backupId, std::int32_t count,
                                              TimesDone done) {
    assertOnLoop();
    queries_.getNextSnapshotsForBackup(backupId, count, std::move(done));
}

void BackupManager::getNextSnapshotsForDevice(std::uint64_t deviceId, ScheduleDone done) {
    assertOnLoop();
    queries_.getNextSnapshotsForDevice(deviceId, std::move(done));
}

void BackupManager::getNextSnapshotsForAccount(ScheduleDone done) {
    assertOnLoop();
    queries_.getNextSnapshotsForAccount(std::move(done));
}

void BackupManager::getLastSnapshotsForBackup(std::uint64_t backupId, std::int32_t count,
                                              NodeListDone done) {
    assertOnLoop();
    lookups_.getLastSnapshotsForBackup(backupId, count, std::move(done));
}

void BackupManager::getLastSnapshotsForDevice(std::uint64_t deviceId, NodeListDone done) {
    assertOnLoop();
    lookups_.getLastSnapshotsForDevice(deviceId, std::move(done));
}

void BackupManager::getLastSnapshotsForAccount(NodeListDone done) {
    assertOnLoop();
    lookups_.getLastSnapshotsForAccount(std::move(done));
}

void BackupManager::getLastSnapshots(NodeListDone done) {
    assertOnLoop();
    lookups_.getLastSnapshots(std::move(done));
}
}  // namespace velmora
