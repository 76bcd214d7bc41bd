/*
 * Exercises the backup manager through the BackupTest fixture. It covers cache lookups of devices,
 * backups and snapshots, next-run queries from six-field cron schedules, and timers armed by
 * addBackup that start BACKUP actions. It also covers the running mark that keeps one backup from
 * running twice, snapshot purging against a limit, device changes and stopping runs. Every call
 * runs on the SDK loop, through call for callback answers or onLoop for direct calls. Results are
 * checked through the dispatcher's finished actions and exact log lines; eventually waits for
 * runs, and sleeps show that nothing more started.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "backup_fixture.h"

namespace velmora::test {
namespace {

using NodeListPtr = std::shared_ptr<BackupManager::NodeList>;
using TimeListPtr = std::shared_ptr<BackupManager::TimeList>;
using NodePtr = BackupManager::NodePtr;

// A null list gives an empty vector, so comparisons through idsOf cannot tell a null answer from
// an empty one; tests that care check the pointer first.
std::vector<std::uint64_t> idsOf(const NodeListPtr& list) {
    std::vector<std::uint64_t> ids;
    if (list != nullptr) {
        for (const auto& node : *list) {
            ids.push_back(node->getId());
        }
    }
    return ids;
}

class BackupSchedulerTest : public BackupTest {
protected:
    // These wrappers fix the callback types for call and return its first value, or the pair for
    // schedule; after a timeout they yield null pointers.
    NodeListPtr nodeList(const std::function<void(BackupManager::NodeListDone)>& start) {
        return std::get<0>(call<NodeListPtr>([start](auto done) { start(done); }));
    }
    NodePtr node(const std::function<void(BackupManager::NodeDone)>& start) {
        return std::get<0>(call<NodePtr>([start](auto done) { start(done); }));
    }
    TimeListPtr times(const std::function<void(BackupManager::TimesDone)>& start) {
        return std::get<0>(call<TimeListPtr>([start](auto done) { start(done); }));
    }
    std::tuple<NodeListPtr, TimeListPtr> schedule(
        const std::function<void(BackupManager::ScheduleDone)>& start) {
        return call<NodeListPtr, TimeListPtr>([start](auto done) { start(done); });
    }
    // Reads isBackupRunning inside onLoop, the same way the tests make their other direct
    // scheduler calls.
    bool running(std::uint64_t backupId) {
        bool result = false;
        onLoop([&] { result = scheduler_->isBackupRunning(backupId); });
        return result;
    }
    // A BACKUP action of the backup as a caller or the scheduler would fill it.
    static std::shared_ptr<MutableActionData> backupAction(const NodePtr& backup) {
        auto action = std::make_shared<MutableActionData>(ActionType::BACKUP);
        action->setNode(backup);
        action->setText5(backup->getName());
        action->setNodeId2(backup->getId());
        return action;
    }
    std::size_t linesWith(const std::string& text) {
        const auto lines = log.lines();
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const auto& line) { return line.text == text; }));
    }
    // The delay of the first timer armed for the backup, -1 when none was.
    std::int64_t firstDelay(const std::string& name) {
        // Lines are searched in log order and the first one starting with the prefix wins; stoll
        // reads the digits after the opening parenthesis and stops at the first non-digit.
        const std::string prefix = "New timer started for backup: " + name + " (";
        for (const auto& line : log.lines()) {
            if (line.text.rfind(prefix, 0) == 0) {
                return std::stoll(line.text.substr(prefix.size()));
            }
        }
        return -1;
    }
    std::vector<std::shared_ptr<ActionData>> finishedFor(ActionType type, std::uint64_t nodeId) {
        std::vector<std::shared_ptr<ActionData>> found;
        for (const auto& action : finishedOf(type)) {
            if (action->getNodeId2() == nodeId) {
                found.push_back(action);
            }
        }
        return found;
    }
};

TEST_F(BackupSchedulerTest, LookupsAnswerFromTheCacheAndNullWithoutTheBackupsRoot) {
    auto laptop = device(100, "laptop");
    device(200, "desk");
    // Backups X, Y, Z and W belong to the laptop. Snapshots x1 to x5 get ctime 1000 to 5000, so x5
    // (1015) is the newest; Y and Z get one snapshot each and W gets none.
    const std::uint64_t backupIds[] = {101, 102, 103, 104};
    const char* names[] = {"X", "Y", "Z", "W"};
    for (int i = 0; i < 4; ++i) {
        backup(backupIds[i], 100, names[i], "0 0 3 * * *");
    }
    for (int i = 1; i <= 5; ++i) {
        snapshot(1010 + i, 101, "x" + std::to_string(i), 1000 * i);
    }
    snapshot(1021, 102, "y1", 6000);
    snapshot(1031, 103, "z1", 7000);

    // No backups root yet: every lookup answers null.
    EXPECT_EQ(nodeList([this](auto done) { scheduler_->getDevices(done); }), nullptr);
    EXPECT_EQ(node([this](auto done) { scheduler_->getBackupById(101, done); }), nullptr);
    EXPECT_EQ(nodeList([this](auto done) { scheduler_->getSnapshots(101, done); }), nullptr);
    EXPECT_EQ(nodeList([this](auto done) { scheduler_->getLastSnapshotsForAccount(done); }),
              nullptr);

    // selectDevice runs initialize first; the lookups below all come after it.
    selectDevice(laptop);
    // The cache gets a newer copy of the selected device: the lookup still answers with the
    // selected object.
    auto renamed = std::make_shared<MutableNodeData>(*laptop);
    renamed->setName("renamed");
    store(renamed);
    auto selected = node([this](auto done) { scheduler_->getDeviceById(100, done); });
    ASSERT_NE(selected, nullptr);
    EXPECT_STREQ(selected->getName(), "laptop");

    EXPECT_EQ(idsOf(nodeList([this](auto done) { scheduler_->getDevices(done); })).size(), 2u);
    auto desk = node([this](auto done) { scheduler_->getDevice("desk", done); });
    ASSERT_NE(desk, nullptr);
    EXPECT_EQ(desk->getId(), 200u);
    // An id answers only for the kind of node asked for: 101 is a backup and 100 a device, so both
    // cross lookups give null.
    EXPECT_EQ(node([this](auto done) { scheduler_->getDeviceById(101, done); }), nullptr);
    EXPECT_EQ(node([this](auto done) { scheduler_->getBackupById(100, done); }), nullptr);
    auto y = node([this](auto done) { scheduler_->getBackup(100, "Y", done); });
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->getId(), 102u);
    EXPECT_EQ(node([this](auto done) { scheduler_->getBackup(999, "Y", done); }), nullptr);
    // An unknown device gives null here, while getLastSnapshotsForDevice below gives an empty,
    // non-null list for a known device that has no backups.
    EXPECT_EQ(nodeList([this](auto done) { scheduler_->getBackups(999, done); }), nullptr);

    EXPECT_EQ(idsOf(nodeList([this](auto done) { scheduler_->getSnapshots(101, done); })),
              (std::vector<std::uint64_t>{1011, 1012, 1013, 1014, 1015}));
    struct Case {
        std::int32_t count;
        std::vector<std::uint64_t> ids;
    };
    // Count 3 takes the three newest, newest first; 0, -1 and 9, a count above the five snapshots,
    // all return every snapshot in that order.
    for (const Case& c : {Case{3, {1015, 1014, 1013}}, Case{0, {1015, 1014, 1013, 1012, 1011}},
                          Case{-1, {1015, 1014, 1013, 1012, 1011}}, Case{9, {1015, 1014, 1013, 1012, 1011}}}) {
        EXPECT_EQ(idsOf(nodeList([this, c](auto done) {
                      scheduler_->getLastSnapshotsForBackup(101, c.count, done);
                  })),
                  c.ids)
            << "count " << c.count;
    }

    // The newest snapshot of each backup, backups taken from the end of the device's list;
    // W has none and adds nothing.
    const auto order = idsOf(nodeList([this](auto done) { scheduler_->getBackups(100, done); }));
    ASSERT_EQ(order.size(), 4u);
    const std::map<std::uint64_t, std::uint64_t> newest = {{101, 1015}, {102, 1021}, {103, 1031}};
    std::vector<std::uint64_t> expected;
    // Walks the device's list backwards and keeps only the backups that have a snapshot; for an
    // order X, Y, Z, W this gives 1031, 1021, 1015.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (newest.count(*it) != 0) {
            expected.push_back(newest.at(*it));
        }
    }
    EXPECT_EQ(idsOf(nodeList([this](auto done) { scheduler_->getLastSnapshotsForDevice(100, done); })),
              expected);
    // The per-device, selected-device and account-wide answers coincide here because the desk has
    // no backups.
    EXPECT_EQ(idsOf(nodeList([this](auto done) { scheduler_->getLastSnapshots(done); })), expected);
    EXPECT_EQ(idsOf(nodeList([this](auto done) { scheduler_->getLastSnapshotsForAccount(done); })),
              expected);
    auto none = nodeList([this](auto done) { scheduler_->getLastSnapshotsForDevice(200, done); });
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->empty());
}

TEST_F(BackupSchedulerTest, ScheduleQueriesFollowTheCronSearch) {
    auto laptop = device(100, "laptop");
    // X starts in 2030 and Y has no start. Bad asks for second 61 and Never asks for 31 February,
    // which no year has.
    const std::int64_t start2030 = localTime(2030, 1, 1, 0, 0, 0);
    auto x = backup(101, 100, "X", "0 0 3 * * *", 0, 0, start2030);
    auto y = backup(102, 100, "Y", "0 0 3 * * *");
    auto bad = backup(103, 100, "Bad", "61 * * * * *");
    auto never = backup(104, 100, "Never", "0 0 0 31 2 *");
    selectDevice(laptop);

    // From midnight of 1 January 2030, the daily 03:00:00 schedule gives 03:00 that day and 03:00
    // the next day.
    EXPECT_EQ(*times([this](auto done) {
                  scheduler_->getNextSnapshotsForSchedule(localTime(2030, 1, 1, 0, 0, 0),
                                                          "0 0 3 * * *", 2, done);
              }),
              (BackupManager::TimeList{localTime(2030, 1, 1, 3, 0, 0),
                                       localTime(2030, 1, 2, 3, 0, 0)}));
    // A start at a matching time is itself the first run.
    EXPECT_EQ(*times([this](auto done) {
                  scheduler_->getNextSnapshotsForSchedule(localTime(2030, 1, 1, 3, 0, 0),
                                                          "0 0 3 * * *", 1, done);
              }),
              (BackupManager::TimeList{localTime(2030, 1, 1, 3, 0, 0)}));
    // Start 0 means from now; asking for zero times gives an empty list.
    EXPECT_TRUE(times([this](auto done) {
                    scheduler_->getNextSnapshotsForSchedule(0, "0 0 3 * * *", 0, done);
                })->empty());
    // A valid schedule that never matches still yields one entry per requested time, each -1,
    // while an invalid one yields an empty list and an error line.
    EXPECT_EQ(*times([this](auto done) {
                  scheduler_->getNextSnapshotsForSchedule(0, "0 0 0 31 2 *", 3, done);
              }),
              (BackupManager::TimeList{-1, -1, -1}));
    EXPECT_TRUE(times([this](auto done) {
                    scheduler_->getNextSnapshotsForSchedule(0, "not a schedule", 2, done);
                })->empty());
    EXPECT_TRUE(log.contains(spdlog::level::err, "Invalid cron expression: not a schedule"));

    // From now, whatever the backup's start time.
    const auto fromNow = *times(
        [this](auto done) { scheduler_->getNextSnapshotsForSchedule(0, "0 0 3 * * *", 2, done); });
    EXPECT_EQ(*times([this](auto done) { scheduler_->getNextSnapshotsForBackup(101, 2, done); }),
              fromNow);
    // Bad (103) has an invalid schedule and 100 is a device, not a backup, so both give empty
    // lists.
    EXPECT_TRUE(
        times([this](auto done) { scheduler_->getNextSnapshotsForBackup(103, 2, done); })->empty());
    EXPECT_TRUE(
        times([this](auto done) { scheduler_->getNextSnapshotsForBackup(100, 2, done); })->empty());

    // Active backups with equal times come out in id order; an invalid schedule is skipped.
    onLoop([&] {
        scheduler_->addBackup(y);
        scheduler_->addBackup(x);
        scheduler_->addBackup(bad);
    });
    auto [nodes, next] = schedule([this](auto done) { scheduler_->getNextSnapshots(done); });
    EXPECT_EQ(idsOf(nodes), (std::vector<std::uint64_t>{101, 102}));
    // Both entries equal fromNow[0], so X's 2030 start does not delay its next run in this list
    // either.
    EXPECT_EQ(*next, (BackupManager::TimeList{fromNow[0], fromNow[0]}));
    EXPECT_TRUE(log.contains(spdlog::level::err, "Invalid cron expression: 61 * * * * *"));

    // Per device, active or not: the backup that never matches comes first with -1.
    auto [deviceNodes, deviceTimes] =
        schedule([this](auto done) { scheduler_->getNextSnapshotsForDevice(100, done); });
    // Three of the four backups are listed: Bad is left out again, and Never comes first with -1.
    ASSERT_EQ(deviceNodes->size(), 3u);
    EXPECT_EQ(deviceNodes->front()->getId(), 104u);
    EXPECT_EQ(deviceTimes->front(), -1);
    EXPECT_EQ((*deviceTimes)[1], fromNow[0]);
    auto [accountNodes, accountTimes] =
        schedule([this](auto done) { scheduler_->getNextSnapshotsForAccount(done); });
    // The account's only backups are the laptop's, so the account answer matches the device
    // answer.
    EXPECT_EQ(idsOf(accountNodes), idsOf(deviceNodes));
    EXPECT_EQ(*accountTimes, *deviceTimes);
    auto [unknownNodes, unknownTimes] =
        schedule([this](auto done) { scheduler_->getNextSnapshotsForDevice(999, done); });
    // An unknown device gives empty lists here, not null as getBackups did.
    EXPECT_TRUE(unknownNodes->empty());
    EXPECT_TRUE(unknownTimes->empty());
    (void)never;
}

TEST_F(BackupSchedulerTest, DeviceWithNoBackupsSchedulesNothing) {
    auto laptop = device(100, "laptop");
    auto desk = device(200, "desk");
    auto x = backup(101, 100, "X", "* * * * * *");
    // X belongs to the laptop while the desk is selected, so addBackup refuses it with a warning
    // and the current device stays the desk.
    selectDevice(desk);
    onLoop([&] {
        scheduler_->addBackup(x);
        EXPECT_TRUE(scheduler_->getActiveBackups().empty());
        EXPECT_EQ(scheduler_->getCurrentDevice()->getId(), 200u);
    });
    EXPECT_TRUE(log.contains(spdlog::level::warn, "Device doesn't match in addBackup"));
    auto [nodes, next] = schedule([this](auto done) { scheduler_->getNextSnapshots(done); });
    ASSERT_NE(nodes, nullptr);
    EXPECT_TRUE(nodes->empty());
    EXPECT_TRUE(next->empty());
    auto last = nodeList([this](auto done) { scheduler_->getLastSnapshots(done); });
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->empty());
    // X's schedule fires every second, so 1.5 seconds without a finished BACKUP shows that no run
    // started.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(finishedOf(ActionType::BACKUP).empty());
}

TEST_F(BackupSchedulerTest, TwoBackupsOfOneDeviceRunOnceEachAtTheirTimes) {
    auto laptop = device(100, "laptop");
    // The scheduler's clock stands two seconds before the next 03:00:00 local time.
    const std::int64_t wall = wallNow();
    // Replaced in the block below by the local 03:00:00 of the day after today; mktime turns a day
    // past the month's end into the first day of the next month.
    std::int64_t three = localTime(1970, 1, 1, 3, 0, 0);
    {
        const std::time_t now = static_cast<std::time_t>(wall);
        std::tm parts{};
        localtime_r(&now, &parts);
        three = localTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday + 1, 3, 0, 0);
    }
    // Scheduler time is wall + shift, which equals three - 2.
    shift_ = three - 2 - wall;
    auto a = backup(101, 100, "A", "0 0 3 * * *");
    // B's schedule is one second after A's, at 03:00:01.
    auto b = backup(102, 100, "B", "1 0 3 * * *");
    selectDevice(laptop);
    onLoop([&] {
        // Set again in the task that arms the timers: however long the steps above took on a
        // loaded machine, the clock stands two seconds before 03:00:00 when they are armed.
        shift_ = three - 2 - wallNow();
        scheduler_->addBackup(a);
        scheduler_->addBackup(b);
    });
    // Two and three seconds, or one less each when the wall clock ticked meanwhile.
    const std::int64_t delayA = firstDelay("A");
    const std::int64_t delayB = firstDelay("B");
    EXPECT_TRUE(delayA == 1 || delayA == 2) << delayA;
    // If the wall clock ticks between arming A and arming B, A gets 2 and B gets 3 - 1 = 2;
    // otherwise B gets one more than A.
    EXPECT_TRUE(delayB == delayA + 1 || (delayB == delayA && delayA == 2)) << delayB;
    EXPECT_TRUE(finishedOf(ActionType::BACKUP).empty());

    // The timers start both runs; this waits until each backup has exactly one finished BACKUP
    // action.
    ASSERT_TRUE(eventually([&] {
        return finishedFor(ActionType::BACKUP, 101).size() == 1 &&
               finishedFor(ActionType::BACKUP, 102).size() == 1;
    }));
    for (const auto& action : finishedOf(ActionType::BACKUP)) {
        // The backups name no local folder that exists: the BACKUP action ends each run with
        // error 1.
        EXPECT_EQ(action->getError().getCode(), kNotFound);
        EXPECT_EQ(action->getText5String(), action->getNodeId2() == 101 ? "A" : "B");
        EXPECT_EQ(action->getNode()->getId(), action->getNodeId2());
    }
    ASSERT_TRUE(eventually([&] {
        return log.contains(spdlog::level::err, "[A] Snapshot finished with error 1: " +
                                                    std::string(errorName(kNotFound))) &&
               log.contains(spdlog::level::err, "[B] Snapshot finished with error 1: " +
                                                    std::string(errorName(kNotFound)));
    }));
    EXPECT_TRUE(log.contains(spdlog::level::debug,
                             "Starting snapshot A for folder /data/A in device laptop"));

    // Re-armed for the next day, and nothing started twice.
    auto [nodes, next] = schedule([this](auto done) { scheduler_->getNextSnapshots(done); });
    ASSERT_EQ(next->size(), 2u);
    // The re-armed time lies more than an hour past the slot just run, so it is not that slot
    // again.
    EXPECT_GT((*next)[0], three + 3600);
    // 1.5 more seconds with still two finished actions shows that neither timer started its slot a
    // second time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(finishedOf(ActionType::BACKUP).size(), 2u);
    EXPECT_FALSE(running(101));
    EXPECT_FALSE(running(102));
}

TEST_F(BackupSchedulerTest, PendingBackupRunsAtOnceAndClearsItsStatus) {
    auto laptop = device(100, "laptop");
    // The status given here is one the scheduler logs as pending when the backup is added.
    auto pending = backup(101, 100, "P", "0 0 3 * * *", 2);
    selectDevice(laptop);
    onLoop([&] { scheduler_->addBackup(pending); });
    EXPECT_TRUE(log.contains(spdlog::level::debug,
                             "Backup is pending. Triggering an immediate snapshot: P"));
    ASSERT_TRUE(eventually([&] { return finishedFor(ActionType::BACKUP, 101).size() == 1; }));
    // The run also sends one CHANGE_BACKUP_STATUS action for the backup with number2 0, and the
    // active copy then has status 0 and is no longer pending.
    auto status = finishedFor(ActionType::CHANGE_BACKUP_STATUS, 101);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]->getNumber2(), 0);
    onLoop([&] {
        auto active = scheduler_->getActiveBackups();
        ASSERT_EQ(active.size(), 1u);
        EXPECT_EQ(active[0]->getStatus(), 0);
        EXPECT_FALSE(active[0]->isPending());
    });
    // The next run is the next 03:00:00.
    auto [nodes, next] = schedule([this](auto done) { scheduler_->getNextSnapshots(done); });
    const auto expected = *times(
        [this](auto done) { scheduler_->getNextSnapshotsForSchedule(0, "0 0 3 * * *", 1, done); });
    EXPECT_EQ(*next, expected);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(finishedFor(ActionType::BACKUP, 101).size(), 1u);
}

TEST_F(BackupSchedulerTest, DisabledOrNeverMatchingBackupStaysActiveWithoutTimer) {
    auto laptop = device(100, "laptop");
    auto enabled = backup(101, 100, "D", "0 0 3 * * *");
    // N asks for 30 February, a date no year has, so its schedule never matches.
    auto never = backup(102, 100, "N", "0 0 0 30 2 *");
    selectDevice(laptop);
    onLoop([&] { scheduler_->addBackup(enabled); });
    {
        const auto lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
            return line.text.rfind("New timer started for backup: D (", 0) == 0;
        }));
    }
    // A copy with a changed status makes modifyBackup stop the armed timer; the scheduler logs the
    // backup as disabled yet keeps it active.
    auto disabled = std::make_shared<MutableNodeData>(*enabled);
    disabled->setStatus(1);
    onLoop([&] { scheduler_->modifyBackup(disabled); });
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Stopping previous timer for backup: D"));
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Backup is disabled: D"));
    onLoop([&] {
        EXPECT_TRUE(scheduler_->isBackupActive(disabled));
        // A schedule that never matches: active, never run (not at once either).
        scheduler_->addBackup(never);
        EXPECT_TRUE(scheduler_->isBackupActive(never));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_TRUE(finishedOf(ActionType::BACKUP).empty());

    // Deleting: the disabled one had no timer and that is no error; the device change drops
    // the rest.
    onLoop([&] {
        // The first delete removes the disabled backup without the missing-timer error; the second
        // finds nothing and logs that instead.
        scheduler_->deleteBackup(disabled);
        EXPECT_FALSE(scheduler_->isBackupActive(disabled));
        scheduler_->deleteBackup(disabled);
    });
    EXPECT_FALSE(log.contains(spdlog::level::err, "No timer for active backup: D"));
    EXPECT_TRUE(log.contains(spdlog::level::err, "Backup to delete not found: D"));
    auto desk = device(200, "desk");
    // Selecting the desk drops the laptop's remaining active backup, N.
    selectDevice(desk);
    onLoop([&] { EXPECT_TRUE(scheduler_->getActiveBackups().empty()); });
}

TEST_F(BackupSchedulerTest, RunThatOutlivesItsNextSlotIsNotStartedTwice) {
    auto laptop = device(100, "laptop");
    auto every = backup(101, 100, "E", "* * * * * *");
    selectDevice(laptop);
    // A run in progress holds the mark.
    auto inProgress = backupAction(every);
    inProgress->setId(90001);
    onLoop([&] {
        // Taking the mark also sets the scheduler as the action's listener.
        EXPECT_TRUE(scheduler_->setBackupRunning(*inProgress));
        EXPECT_EQ(inProgress->getListener(), scheduler_);
        scheduler_->addBackup(every);
    });
    const std::string refused = "[E] Unable to run simultaneous snapshots of the same backup";
    // The every-second timer keeps firing into the held mark; two refusals show that at least two
    // slots came and none of them started a BACKUP.
    ASSERT_TRUE(eventually([&] { return linesWith(refused) >= 2; }));
    EXPECT_TRUE(finishedOf(ActionType::BACKUP).empty());

    // A caller's BACKUP action is refused the mark and stays out of the scheduler's slot; a
    // failed action that does not hold the mark leaves it where it is.
    auto callers = backupAction(every);
    auto stray = backupAction(every);
    onLoop([&] {
        // The caller's action runs and fails on its own; setBackupRunning refuses it while the
        // mark is held and leaves its listener unset.
        manager_->executeAction(callers);
        EXPECT_FALSE(scheduler_->setBackupRunning(*callers));
        EXPECT_EQ(callers->getListener(), nullptr);
        // The stray action gets the scheduler as listener without holding the mark; its failed end
        // must leave the mark with inProgress.
        stray->setListener(scheduler_);
        manager_->executeAction(stray);
    });
    // Both actions have ended, yet backup 101 still counts as running.
    ASSERT_TRUE(eventually([&] { return finishedOf(ActionType::BACKUP).size() == 2; }));
    EXPECT_TRUE(running(101));

    // The run's own end clears the mark; the next slot starts a snapshot.
    onLoop([&] { scheduler_->onActionFinish(inProgress); });
    EXPECT_FALSE(running(101));
    ASSERT_TRUE(eventually([&] { return finishedOf(ActionType::BACKUP).size() >= 3; }));
    onLoop([&] { scheduler_->deleteBackup(every); });
}

TEST_F(BackupSchedulerTest, BackupActionStartedByACallerClearsTheMarkWhenItEnds) {
    auto laptop = device(100, "laptop");
    auto x = backup(101, 100, "X", "0 0 3 * * *");
    selectDevice(laptop);
    auto action = backupAction(x);
    onLoop([&] {
        manager_->executeAction(action);
        // What the BACKUP processor does before it starts the snapshot.
        EXPECT_TRUE(scheduler_->setBackupRunning(*action));
        EXPECT_TRUE(scheduler_->isBackupRunning(x));
    });
    ASSERT_TRUE(eventually([&] { return finishedOf(ActionType::BACKUP).size() == 1; }));
    // The mark clears once the caller's action ends, although the test itself never calls
    // onActionFinish.
    EXPECT_TRUE(eventually([&] { return !scheduler_->isBackupRunning(x); }));
    // The caller's listener (the dispatcher) still heard the end.
    EXPECT_EQ(finishedOf(ActionType::BACKUP)[0].get(), action.get());
}

TEST_F(BackupSchedulerTest, PurgeKeepsTheLimitTheNewestAndTheNewestCompleteSnapshot) {
    struct Case {
        std::uint16_t limit;
        std::vector<std::uint8_t> statuses;  // newest first
        bool running;
        std::set<int> deleted;  // positions, 0 = newest
    };
    // First row, for example: limit 3 with five snapshots of one status keeps positions 0 to 2 and
    // deletes positions 3 and 4.
    const Case cases[] = {
        {3, {0, 0, 0, 0, 0}, false, {3, 4}},
        {2, {21, 18, 18, 0, 18}, false, {2, 4}},
        {2, {21, 18, 0, 18}, false, {1, 3}},
        {0, {0, 0, 0, 0}, false, {}},
        {2, {0, 0}, false, {}},
        // Limit 1: the newest stays even when it is the run in progress and the newest
        // complete snapshot lies just past it; both stay.
        {1, {21, 0}, true, {}},
        {1, {18, 0, 18, 0}, false, {2, 3}},
        {1, {0, 0, 0}, false, {1, 2}},
        // A snapshot still marked in progress is kept while its backup runs.
        {1, {18, 21, 18}, true, {2}},
        {1, {18, 21, 18}, false, {1, 2}},
    };
    auto laptop = device(100, "laptop");
    selectDevice(laptop);
    std::uint64_t next = 1000;
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets its own backup, named c0, c1 and so on, with fresh ids taken from next;
        // the run id uses the already incremented index, so c0's run is 80001.
        const std::string name = "c" + std::to_string(index++);
        auto node = backup(next++, 100, name, "0 0 3 * * *", 0, c.limit);
        const int count = static_cast<int>(c.statuses.size());
        for (int i = 0; i < count; ++i) {
            // ctime 100 - i makes position 0 the newest snapshot.
            snapshot(next++, node->getId(), name + "s" + std::to_string(i), 100 - i,
                     c.statuses[static_cast<std::size_t>(i)]);
        }
        auto run = backupAction(node);
        run->setId(80000 + index);
        onLoop([&] {
            if (c.running) {
                // In running cases the mark is taken before the purge, so purgeSnapshots sees the
                // backup's run in progress.
                scheduler_->setBackupRunning(*run);
            }
            scheduler_->purgeSnapshots(node);
        });
        // The deletions are all logged in the one task that logs the verdict.
        const std::string limit = std::to_string(c.limit);
        // Any of the three verdict lines ends the wait: no limit, a count within the limit, or too
        // many; the last has the form "There are too many snapshots for backup c0 (5 of 3)".
        ASSERT_TRUE(eventually([&] {
            return log.contains(spdlog::level::debug, "No snapshot limit for backup: " + name) ||
                   log.contains(spdlog::level::debug,
                                std::to_string(count) + " of " + limit +
                                    " snapshots found for backup " + name) ||
                   log.contains(spdlog::level::debug, "There are too many snapshots for backup " +
                                                          name + " (" + std::to_string(count) +
                                                          " of " + limit + ")");
        })) << name;
        std::set<int> deleted;
        for (int i = 0; i < count; ++i) {
            if (log.contains(spdlog::level::debug,
                             "Deleting snapshot: " + name + "s" + std::to_string(i))) {
                deleted.insert(i);
            }
        }
        EXPECT_EQ(deleted, c.deleted) << name;
        if (c.running) {
            // Releases the mark taken for this case.
            onLoop([&] { scheduler_->onActionFinish(run); });
        }
    }
    // Each deletion went out as a DELETE_NODE action of the snapshot.
    std::size_t expected = 0;
    for (const Case& c : cases) {
        expected += c.deleted.size();
    }
    // Over the table that sums to 2+2+2+0+0+0+2+2+1+2 = 13 DELETE_NODE actions.
    EXPECT_TRUE(eventually([&] { return finishedOf(ActionType::DELETE_NODE).size() == expected; }));
}

TEST_F(BackupSchedulerTest, SnapshotEndingAfterDeactivationPurgesNothingAndClearsTheMark) {
    auto laptop = device(100, "laptop");
    // Limit 1 with two snapshots, so the purge at activation deletes the older one, old.
    auto x = backup(101, 100, "X", "0 0 3 * * *", 0, 1);
    snapshot(1011, 101, "old", 10);
    snapshot(1012, 101, "new", 20);
    selectDevice(laptop);
    auto run = backupAction(x);
    run->setId(70001);
    onLoop([&] {
        scheduler_->addBackup(x);
        EXPECT_TRUE(scheduler_->setBackupRunning(*run));
        // The backup is deactivated while its run still holds the mark.
        scheduler_->deleteBackup(x);
    });
    // Activation purged once already.
    ASSERT_TRUE(eventually([&] {
        return log.contains(spdlog::level::debug, "Deleting snapshot: old");
    }));
    // Clearing the log leaves the checks below only what the run's end logs.
    log.clear();
    onLoop([&] { scheduler_->onActionFinish(run); });
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Snapshot finished: X"));
    EXPECT_FALSE(running(101));
    // 300 ms without the limit check shows that the run's end started no purge for the deactivated
    // backup.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(log.contains(spdlog::level::debug,
                              "Checking the number of snapshots for backup: X (limit 1)"));
}

TEST_F(BackupSchedulerTest, RenamingADeviceNeverSelectsOne) {
    auto laptop = device(100, "laptop");
    auto desk = device(200, "desk");
    call<>([this](auto done) { scheduler_->initialize(done); });
    // With no device selected yet, modifyDevice selects nothing.
    call<>([this, laptop](auto done) { scheduler_->modifyDevice(laptop, done); });
    onLoop([&] { EXPECT_EQ(scheduler_->getCurrentDevice(), nullptr); });

    selectDevice(laptop);
    auto renamed = std::make_shared<MutableNodeData>(*laptop);
    renamed->setName("laptop 2");
    call<>([this, renamed](auto done) { scheduler_->modifyDevice(renamed, done); });
    // The desk is not the selected device, so the call logs an error and the selection stays on
    // the renamed laptop.
    call<>([this, desk](auto done) { scheduler_->modifyDevice(desk, done); });
    onLoop([&] {
        ASSERT_NE(scheduler_->getCurrentDevice(), nullptr);
        EXPECT_STREQ(scheduler_->getCurrentDevice()->getName(), "laptop 2");
    });
    EXPECT_TRUE(log.contains(spdlog::level::err, "Modifying wrong device: desk - laptop 2"));
}

TEST_F(BackupSchedulerTest, ASchedulePassesOnlyWhenItRunsAtLeastOnce) {
    // About ten years from now; a schedule that matches after a future start still counts as
    // runnable.
    const std::int64_t future = wallNow() + 10 * 365 * 24 * 3600;
    struct Case {
        const char* cron;
        std::int64_t start;
        bool runnable;
    };
    // A schedule passes only when it yields a time: 29 February comes in leap years, while 30 and
    // 31 February never come. A five-field expression and an empty one are rejected.
    const Case cases[] = {
        {"0 0 3 * * *", 0, true},
        {"0 0 3 * * *", future, true},
        {"0 0 0 29 2 *", 0, true},
        {"0 0 0 31 2 *", 0, false},
        {"0 0 0 30 2 *", future, false},
        {"0 0 3 * *", 0, false},
        {"", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cron);
        onLoop([&] { EXPECT_EQ(scheduler_->isScheduleRunnable(c.start, c.cron), c.runnable); });
    }
}

TEST_F(BackupSchedulerTest, StopRunsWaitsUntilTheCancelledRunsHaveEnded) {
    auto laptop = device(100, "laptop");
    auto x = backup(101, 100, "X", "0 0 3 * * *");
    auto y = backup(102, 100, "Y", "0 0 3 * * *");
    selectDevice(laptop);
    // Backups without a run in progress are answered at once.
    call<>([this](auto done) { scheduler_->stopRuns({101, 102}, done); });

    auto action = backupAction(x);
    onLoop([&] { ASSERT_TRUE(scheduler_->setBackupRunning(*action)); });
    std::atomic<int> stopped{0};
    // The callback is held until the marked run ends; stopped counts callbacks across both halves
    // of this test.
    onLoop([&] { scheduler_->stopRuns({101, 102}, [&] { ++stopped; }); });
    // The run is not in the transfer queue here, so the cancel finds nothing to stop: the
    // wait lasts until the run reports its end.
    EXPECT_TRUE(eventually([&] {
        return log.contains(spdlog::level::warn, "Transfer action to cancel not found (tag " +
                                                     std::to_string(action->getId()) + ")");
    }));
    // 300 ms with no callback shows that stopRuns is still waiting for the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(stopped.load(), 0);
    onLoop([&] { scheduler_->onActionFinish(action); });
    EXPECT_TRUE(eventually([&] { return stopped.load() == 1; }));
    EXPECT_FALSE(running(101));

    // A device's runs: those of its backups.
    auto again = backupAction(y);
    onLoop([&] { ASSERT_TRUE(scheduler_->setBackupRunning(*again)); });
    // stopDeviceRuns reaches Y's run through its device 100; the count stays at 1 until that run
    // ends.
    onLoop([&] { scheduler_->stopDeviceRuns(100, [&] { ++stopped; }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(stopped.load(), 1);
    onLoop([&] { scheduler_->onActionFinish(again); });
    EXPECT_TRUE(eventually([&] { return stopped.load() == 2; }));
}

}  // namespace
}  // namespace velmora::test
