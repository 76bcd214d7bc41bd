/*
 * Turns cron texts into upcoming run times. Each query parses the text, runs getNextCronTime from
 * the clock's now and answers through a callback. The schedule and backup-list queries answer at
 * once; the backup, device and account queries first ask BackupLookups and answer from its
 * callbacks. Results for several backups are gathered in a multimap keyed by time, so they come
 * out sorted. The account query chains one device query after another and appends each device's
 * sorted group.
 */
#include "backup/next_snapshot_queries.h"

#include <chrono>
#include <map>

#include "backup/backup_lookups.h"
#include "backup/cron_parser.h"
#include "backup/cron_search.h"
#include "velmora/log_site.h"
#include "velmora/node_data.h"

namespace velmora {

namespace {

// Truncates system time to whole seconds since 1970; it is the default clock and the one setClock
// restores.
std::int64_t backupWallClock() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Parses a cron text; false when it is absent or does not parse.
bool parseBackupSchedule(const char* text, CronSchedule& schedule) {
    // The error starts non-null, so a null text fails without parsing; success means
    // parseCronExpression left error null.
    const char* error = "No cron expression";
    if (text != nullptr) {
        parseCronExpression(text, &schedule, &error);
    }
    return error == nullptr;
}

// Read out side by side in ascending time; equal times keep the order they were added in.
using NextRuns = std::multimap<std::int64_t, BackupTypes::NodePtr>;

// Splits the sorted multimap into two parallel lists, so nodes[i] runs at times[i].
void answerNextRuns(const NextRuns& runs, const BackupTypes::ScheduleDone& done) {
    auto nodes = std::make_shared<BackupTypes::NodeList>();
    auto times = std::make_shared<BackupTypes::TimeList>();
    for (const auto& [time, node] : runs) {
        times->push_back(time);
        nodes->push_back(node);
    }
    done(nodes, times);
}

}  // namespace

NextSnapshotQueries::NextSnapshotQueries(BackupLookups* lookups)
    : lookups_(lookups), clock_(backupWallClock) {}

void NextSnapshotQueries::setClock(Clock clock) {
    clock_ = clock ? std::move(clock) : Clock(backupWallClock);
}

bool NextSnapshotQueries::isCronExpressionValid(const std::string& text) const {
    CronSchedule schedule;
    return parseBackupSchedule(text.c_str(), schedule);
}

bool NextSnapshotQueries::isScheduleRunnable(std::int64_t start, const std::string& cron) const {
    CronSchedule schedule;
    if (!parseBackupSchedule(cron.c_str(), schedule)) {
        return false;
    }
    const std::int64_t current = now();
    // getNextCronTime finds times strictly after its argument, so a future start searches from
    // start - 1 to let a run at exactly start count. With start 1000 and now 500 the search begins
    // at 999, and 1000 can match.
    return getNextCronTime(&schedule, start <= current ? current : start - 1) >= 0;
}

void NextSnapshotQueries::getNextSnapshotsForSchedule(std::int64_t start, const std::string& cron,
                                                      std::int32_t count,
                                                      const TimesDone& done) const {
    const std::int64_t current = now();
    // Uses the same starting rule as isScheduleRunnable; time then carries each found run into the
    // next search.
    std::int64_t time = start <= current ? current : start - 1;
    auto times = std::make_shared<TimeList>();
    CronSchedule schedule;
    if (!parseBackupSchedule(cron.c_str(), schedule)) {
        logAt("velmora::NextSnapshotQueries::getNextSnapshotsForSchedule", spdlog::level::err,
              "Invalid cron expression: {}", cron);
        done(times);
        return;
    }
    // A count of zero or less answers an empty list, just as an invalid text does.
    for (std::int32_t i = 0; i < count; ++i) {
        // Once a search fails every later one would start from -1: all are -1.
        time = time < 0 ? -1 : getNextCronTime(&schedule, time);
        times->push_back(time);
    }
    done(times);
}

void NextSnapshotQueries::getNextSnapshotsOf(const NodeList& backups,
                                             const ScheduleDone& done) const {
    const std::int64_t current = now();
    NextRuns runs;
    for (const BackupTypes::NodePtr& backup : backups) {
        const char* cron = backup->getCron();
        if (cron == nullptr) {
            continue;
        }
        CronSchedule parsed;
        if (!parseBackupSchedule(cron, parsed)) {
            logAt("velmora::NextSnapshotQueries::getNextSnapshotsOf", spdlog::level::err,
                  "Invalid cron expression: {}", cron);
            continue;
        }
        // A backup whose search fails is still answered, with -1, which sorts before every real
        // time.
        runs.emplace(getNextCronTime(&parsed, current), backup);
    }
    answerNextRuns(runs, done);
}

void NextSnapshotQueries::getNextSnapshotsForBackup(std::uint64_t backupId, std::int32_t count,
                                                    TimesDone done) {
    lookups_->getBackupById(backupId, [this, count, done = std::move(done)](
                                          BackupTypes::NodePtr backup) {
        if (backup == nullptr) {
            done(std::make_shared<TimeList>());
            return;
        }
        // From now: the backup's start time is not considered here.
        const char* cron = backup->getCron();
        // A start of 0 is at or before any clock reading since 1970, so the search runs from now;
        // a backup without cron text is passed as an empty string.
        getNextSnapshotsForSchedule(0, cron != nullptr ? cron : "", count, done);
    });
}

void NextSnapshotQueries::getNextSnapshotsForDevice(std::uint64_t deviceId, ScheduleDone done) {
    lookups_->getBackups(deviceId, [this, done = std::move(done)](
                                       std::shared_ptr<NodeList> backups) {
        if (backups == nullptr) {
            done(std::make_shared<NodeList>(), std::make_shared<TimeList>());
            return;
        }
        const std::int64_t current = now();
        NextRuns runs;
        for (const BackupTypes::NodePtr& backup : *backups) {
            CronSchedule parsed;
            // A backup with no cron text or an invalid one is skipped without a log, unlike in
            // getNextSnapshotsOf.
            if (parseBackupSchedule(backup->getCron(), parsed)) {
                runs.emplace(getNextCronTime(&parsed, current), backup);
            }
        }
        answerNextRuns(runs, done);
    });
}

void NextSnapshotQueries::getNextSnapshotsForAccount(ScheduleDone done) {
    lookups_->getDevices([this, done = std::move(done)](std::shared_ptr<NodeList> devices) {
        if (devices == nullptr) {
            // Unlike the device query, this answers a null node list.
            done(nullptr, std::make_shared<TimeList>());
            return;
        }
        auto nodes = std::make_shared<NodeList>();
        auto times = std::make_shared<TimeList>();
        // Each step takes the last remaining device and hands itself on to the next answer;
        // all state lives in the captures, so queries in flight share nothing.
        auto step = std::make_shared<std::function<void()>>();
        *step = [this, devices, nodes, times, done, weak = std::weak_ptr(step)] {
            if (devices->empty()) {
                done(nodes, times);
                return;
            }
            // The back device is popped only in its answer, so each step sees the next device once
            // the previous answer is in; an empty list answers two empty lists.
            const std::uint64_t id = devices->back()->getId();
            // The weak reference is locked while step is still held, and this strong reference
            // keeps the step alive after the local step in the getDevices answer is released.
            getNextSnapshotsForDevice(id, [devices, nodes, times, next = weak.lock()](
                                              std::shared_ptr<NodeList> found,
                                              std::shared_ptr<TimeList> foundTimes) {
                devices->pop_back();
                // found and foundTimes are not null here: getNextSnapshotsForDevice answers empty
                // lists when its lookup gives none.
                nodes->insert(nodes->end(), found->begin(), found->end());
                times->insert(times->end(), foundTimes->begin(), foundTimes->end());
                (*next)();
            });
        };
        (*step)();
    });
}

}  // namespace velmora
