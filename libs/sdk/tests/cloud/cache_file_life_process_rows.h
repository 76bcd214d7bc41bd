#pragma once
// Rows of the cache file's life table in which the session meets other processes at work: the
// same session run by another user or by other processes at once, a folder copied while it
// works, accounts that start together, a transaction held beside a refused lock name, and a
// lock file removed at the moment another process has just opened it. Each moment that matters
// is caught (a process told step by step, or stopped by strace right after a call), never waited
// out.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "cache_file_life_row.h"
#include "cache_file_life_traced.h"
#include "support/command_output.h"
#include "support/log_capture.h"

namespace velmora::testing {

// True when the traced session's step "served" found the cache.
inline bool lifeToldServed(const TracedRun& run) {
    return ("\n" + run.output).find("\nserved\n") != std::string::npos;
}

inline std::string lifeLogout(CloudFixture& f) {
    f.call<>([](Cloud& cloud, auto done) { cloud.remove([done] { done(); }); });
    return "";
}

// Another process of the same session that holds its file (as `user` when not 0) and, when
// told, works on it once more and then logs out; the row ends with that logout, so that (b)
// is judged once both have logged out.
inline LeftHolder& lifeWorkingTwin(LifeScene& scene, unsigned int user) {
    const LeftSession session = scene.session;
    const std::string folder = scene.folder;
    scene.holders.push_back(std::make_unique<LeftHolder>(
        folder,
        [session, user](CloudFixture& f) {
            if (user != 0) {
                f.databaseLoopAs(user);
            }
            leftInitialize(f, session);
            leftBatch(f, session);
        },
        std::vector<LeftHolder::Step>{
            [session, folder](CloudFixture& f) { return lifeWorksOn(f, folder, session); },
            lifeLogout}));
    EXPECT_TRUE(scene.holders.back()->ready());
    return *scene.holders.back();
}

// (d) of the working twin: it still has its file, commits and reads its node back.
inline void lifeTwinWorks(LifeScene& scene, LeftHolder& twin) {
    const std::string wrong = twin.next();
    scene.othersKept = wrong.empty();
    scene.othersNote = "the session's other process, working on: " + wrong;
}

// The row ends with the working twin's logout.
inline void lifeTwinLogsOut(LifeScene& scene) {
    EXPECT_EQ(scene.holders.front()->next(), "");
}

// Two accounts whose identifiers share 8 characters start before either has committed, then
// both commit: each must be served its own node only, keep its cache, and leave no name.
inline void lifeBothStartFirst(LifeScene& scene) {
    const LeftSession other{"BoThStRt-first", 78, 2};
    scene.newcomers.push_back(other);
    scene.alsoLoggedOut.push_back(other);
    CloudFixture mine(true, scene.folder);
    CloudFixture theirs(true, scene.folder);
    leftInitialize(mine, scene.session);
    leftInitialize(theirs, other);
    leftBatch(mine, scene.session);
    leftBatch(theirs, other);
    // Each is served the other's node neither before nor after a reset.
    const auto servedOnlyItsOwn = [](CloudFixture& f, const LeftSession& foreign) {
        return f.node(leftNodeId(foreign)) == nullptr;
    };
    bool mineOnly = servedOnlyItsOwn(mine, other);
    bool theirsOnly = servedOnlyItsOwn(theirs, scene.session);
    lifeReset(mine);
    lifeReset(theirs);
    leftInitialize(mine, scene.session);
    leftInitialize(theirs, other);
    scene.cacheKept = lifeCacheServed(mine, scene.session, scene.cacheNote);
    std::string theirNote;
    scene.othersKept = lifeCacheServed(theirs, other, theirNote);
    mineOnly = servedOnlyItsOwn(mine, other) && mineOnly;
    theirsOnly = servedOnlyItsOwn(theirs, scene.session) && theirsOnly;
    if (!mineOnly) {
        scene.cacheKept = false;
        scene.cacheNote += "; it was served the other account's node";
    }
    if (!*scene.othersKept || !theirsOnly) {
        scene.othersKept = false;
        scene.othersNote = other.id + ": " + theirNote +
                           (theirsOnly ? "" : "; it was served the session's node") + "; ";
    }
    scene.loggedOutInTime = logoutWithinCeiling(mine, scene.lockName());
    lifeLogout(theirs);
}

// The session's start and logout in a process of its own under strace, while another process
// holds a write transaction on another account's database at the shared name, whose lock name
// holds a FIFO: judged from the trace alone.
inline void lifeStartBesideTransaction(LifeScene& scene) {
    LifeHeldTransaction transaction(scene.sharedFile(), "BEGIN EXCLUSIVE;");
    EXPECT_TRUE(transaction.held()) << transaction.answer();
    const TracedRun run = lifeTracedSteps(
        scene, {"start", "batch", "reset", "start", "served", "logout"},
        {"-e", "trace=fcntl,flock,openat"});
    transaction.end();
    scene.loggedOutInTime = run.ended;
    scene.cacheKept = lifeToldServed(run);
    scene.cacheNote = "the start after reset in the traced process: " + run.output;
    for (const std::string& fault : lifeTraceFaults(scene, run.trace)) {
        scene.faults.push_back(fault);
    }
    if (!run.ran) {
        scene.faults.push_back("the traced session did not end well: " + run.output);
    }
}

// A start of the session here, which must find its cache under the shared name; `when` tells
// the moment in the note.
inline void lifeStartFindsShared(LifeScene& scene, CloudFixture& f, const std::string& when) {
    leftInitialize(f, scene.session);
    std::string why;
    const bool served = lifeCacheServed(f, scene.session, why);
    const bool moved = std::filesystem::exists(scene.ownFile());
    if ((!served || moved) && scene.cacheKept != false) {
        scene.cacheKept = false;
        scene.cacheNote = "a start " + when + ": " + (served ? "" : why + "; ") +
                          (moved ? "the cache moved to the session's own name" : "");
    }
    lifeReset(f);
}

// The same session in two processes: the other resets over and over while this one starts
// again and again; each start must find the cache under the shared name. First at the very
// moments the other holds the file alone for its reset (stopped there by strace), then fifty
// starts beside a process of its own that loops.
inline void lifeTwoProcessesOfOneSession(LifeScene& scene) {
    scene.cacheKept = true;
    CloudFixture f(true, scene.folder);
    leftInitialize(f, scene.session);
    leftBatch(f, scene.session);
    lifeReset(f);
    int caught = 0;
    std::vector<std::thread> starts;
    test::LogCapture log;
    const std::string taking = "[cloud] Taking the cache file " + scene.sharedFile();
    const TracedRun run = lifeTracedSteps(
        scene, {"start", "batch", "reset", "start", "batch", "reset"},
        {"-e", "trace=flock", "-e", "inject=flock:signal=SIGSTOP"},
        [&](const std::string& line) {
            const auto flocks = sweepFlocks(line);
            if (!flocks.empty() && flocks.front().taken &&
                flocks.front().lockFile == scene.lockName() &&
                flocks.front().operation.find("LOCK_EX") != std::string::npos) {
                ++caught;
                for (auto& start : starts) {
                    start.join();
                }
                starts.clear();
                // The start meets the hold, which is short: the other process goes on once the
                // start is under way (however slow the machine), and lets go.
                log.clear();
                starts.emplace_back([&scene, &f] {
                    lifeStartFindsShared(scene, f, "while the other process held the file alone");
                });
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
                while (!log.contains(spdlog::level::debug, taking) &&
                       std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    for (auto& start : starts) {
        start.join();
    }
    if (!run.ran) {
        scene.faults.push_back("the other process of the session did not end well: " +
                               run.output);
    }
    test::TempFolder scratch;
    const std::string stop = scratch.file("stop-resetting");
    const LeftSession session = scene.session;
    LeftHolder resetting(
        scene.folder, [](CloudFixture&) {},
        {[session, stop](CloudFixture& child) {
             do {
                 leftInitialize(child, session);
                 leftBatch(child, session);
                 lifeReset(child);
             } while (!std::filesystem::exists(stop));
             return std::string();
         },
         lifeLogout});
    EXPECT_TRUE(resetting.ready() && resetting.send());
    for (int start = 0; start < 50; ++start) {
        lifeStartFindsShared(scene, f, "beside the process that resets (" +
                                           std::to_string(start + 1) + " of 50)");
    }
    test::writeBytes(stop, {});
    EXPECT_EQ(resetting.answer(), "");
    EXPECT_EQ(resetting.next(), "");
    leftInitialize(f, scene.session);
    scene.loggedOutInTime = logoutWithinCeiling(f, scene.lockName());
    if (scene.cacheKept == true && caught == 0) {
        scene.cacheKept = false;
        scene.cacheNote = "the other process never held the file alone at its reset";
    }
}

// What a download logged of a locked or busy database.
inline std::string lifeDownloadLogFaults(const test::LogCapture& logs) {
    std::string why;
    for (const auto& line : logs.lines()) {
        if (line.text.find("locked") != std::string::npos ||
            line.text.find("busy") != std::string::npos) {
            why += "logged \"" + line.text + "\"; ";
        }
    }
    return why;
}

// A download's work once its batch of the start is open (`opened`) or not: its batches, each
// of which must commit, its node read back, and its logout; then what it logged.
inline std::string lifeDownloadWorks(CloudFixture& f, const LeftSession& session,
                                     const test::LogCapture& logs, bool opened) {
    std::string why;
    for (int batch = opened ? 1 : 0; batch < 3; ++batch) {
        if (batch > 0 || !opened) {
            leftBatch(f, session);
        }
        if (f.onLoop([&f] { return f.cloud().hasDivergedFile(); })) {
            why += "batch " + std::to_string(batch + 1) + " failed to commit; ";
        }
    }
    const auto node = f.node(leftNodeId(session));
    if (!node || node->getName() != leftNodeName(session)) {
        why += "its node was not read back; ";
    }
    lifeLogout(f);
    return why + lifeDownloadLogFaults(logs);
}

// `count` downloads of one folder link at once, each in a process of its own with the same
// private session: each commits its batches, reads its node back and logs out, and none may
// meet a locked database or a failed commit (a). The moment they meet is made, not waited for:
// the first download's batch is open (written, not committed) while the others do all their
// work, and it commits once they are through.
inline void lifeDownloadsAtOnce(LifeScene& scene, int count) {
    const LeftSession session = scene.session;
    // The first download's log, kept across its two steps.
    auto firstLogs = std::make_shared<std::unique_ptr<test::LogCapture>>();
    std::vector<std::unique_ptr<LeftHolder>> downloads;
    downloads.push_back(std::make_unique<LeftHolder>(
        scene.folder, [](CloudFixture&) {},
        std::vector<LeftHolder::Step>{
            [session, firstLogs](CloudFixture& f) {
                *firstLogs = std::make_unique<test::LogCapture>();
                leftInitialize(f, session);
                f.onLoop([&f] {
                    f.cloud().beginTransaction();
                    return 0;
                });
                const std::uint64_t filesystem = session.root << FilesystemData::kRootShift;
                f.store(makeNode(session.root, 0, kNodeCloudDrive, "", filesystem));
                f.store(makeNode(leftNodeId(session), session.root, kNodeFile,
                                 leftNodeName(session), filesystem));
                return std::string();
            },
            [session, firstLogs](CloudFixture& f) {
                f.call<>(
                    [](Cloud& cloud, auto done) { cloud.endTransaction(5, [done] { done(); }); });
                return lifeDownloadWorks(f, session, **firstLogs, true);
            }}));
    for (int i = 1; i < count; ++i) {
        downloads.push_back(std::make_unique<LeftHolder>(
            scene.folder, [](CloudFixture&) {},
            std::vector<LeftHolder::Step>{[session](CloudFixture& f) {
                test::LogCapture logs;
                leftInitialize(f, session);
                return lifeDownloadWorks(f, session, logs, false);
            }}));
    }
    std::vector<std::string> wrong(downloads.size());
    for (auto& download : downloads) {
        EXPECT_TRUE(download->ready());
    }
    wrong[0] = downloads[0]->next();
    for (std::size_t i = 1; i < downloads.size(); ++i) {
        EXPECT_TRUE(downloads[i]->send());
    }
    for (std::size_t i = 1; i < downloads.size(); ++i) {
        wrong[i] = downloads[i]->answer();
    }
    wrong[0] += downloads[0]->next();
    scene.cacheKept = true;
    for (std::size_t i = 0; i < downloads.size(); ++i) {
        if (!wrong[i].empty()) {
            scene.cacheKept = false;
            scene.cacheNote += "download " + std::to_string(i + 1) + " of " +
                               std::to_string(count) + ": " + wrong[i];
        }
    }
}

// The session's start stopped by strace right after it opened its lock file; meanwhile that
// lock file is removed, as another process's removal under the exclusive lock does; then the
// start goes on: it must not take the name as refused, and must find its cache.
inline void lifeLockFileGoneAtTheCheck(LifeScene& scene) {
    bool removed = false;
    const TracedRun run = lifeTracedSteps(
        scene, {"start", "served", "logout"},
        {"-P", scene.lockName(), "-e", "trace=openat", "-e", "inject=openat:signal=SIGSTOP"},
        [&](const std::string& line) {
            if (!removed && line.find("O_RDWR") != std::string::npos) {
                removed = std::filesystem::remove(scene.lockName());
            }
        });
    scene.loggedOutInTime = run.ended;
    scene.cacheKept = removed && lifeToldServed(run) &&
                      run.output.find("is not a plain file of this user") == std::string::npos;
    if (!removed) {
        scene.cacheNote = "the start never opened its lock file to take it: " + run.trace;
    } else if (!*scene.cacheKept) {
        scene.cacheNote = "the start after its lock file went: " + run.output;
    }
}

inline LifeRow lifeDownloadsRow(const char* name, const char* sessionId, int count) {
    return {name,
            {sessionId, 0, 1, true},
            LifeNeeds::kFork,
            kEveryColumn,
            {},
            [count](LifeScene& scene) { lifeDownloadsAtOnce(scene, count); }};
}

inline std::vector<LifeRow> lifeProcessRows() {
    return {
        // The user's session runs as nobody in a process of its own; root starts the same
        // session in this one, resets it, starts it again and logs out.
        {"root running the user's session while the user's runs",
         {"RoOtUsEr-session", 77, 1},
         LifeNeeds::kRootAndFork,
         kEveryColumn,
         [](LifeScene& scene) { ::chmod(scene.folder.c_str(), 0777); },
         [](LifeScene& scene) {
             LeftHolder& user = lifeWorkingTwin(scene, kLifeNobody);
             lifeCycle(scene);
             lifeTwinWorks(scene, user);
         },
         lifeTwinLogsOut},
        // A process of the session works in the folder, which is copied with hard links; the
        // session starts again there, is reset, and logs out.
        {"the folder copied with hard links while a session works",
         {"CoPyWoRk-session", 77, 1},
         LifeNeeds::kFork,
         kEveryColumn,
         {},
         [](LifeScene& scene) {
             LeftHolder& working = lifeWorkingTwin(scene, 0);
             test::TempFolder copy;
             EXPECT_EQ(test::commandOutput("cp -al '" + scene.folder + "/.' '" +
                                           copy.path().string() + "/' 2>&1"),
                       "");
             lifeCycle(scene);
             lifeTwinWorks(scene, working);
         },
         lifeTwinLogsOut},
        {"two accounts whose ids share 8 characters, both starting before either commits",
         {"BoThStRt-second", 77, 1},
         LifeNeeds::kNothing,
         kEveryColumn,
         {},
         lifeBothStartFirst},
        {"another account's database in a transaction beside a refused lock name",
         {"InTrAnSx-session", 77, 1},
         LifeNeeds::kNothing,
         kEveryColumn,
         // The other account cannot use its file either while the FIFO is there: it is judged
         // by its file alone, which must stay byte for byte (c).
         [](LifeScene& scene) {
             leaveAtRest(scene.folder, {"InTrAnSx-other", 78, 2});
             std::filesystem::remove(scene.lockName());
             ASSERT_EQ(::mkfifo(scene.lockName().c_str(), 0600), 0);
             // The other's database, with its companions and the FIFO, is not the session's.
             scene.kept.push_back(scene.sharedFile());
         },
         lifeStartBesideTransaction},
        {"the same session in two processes, one resetting while the other starts",
         {"TwOpRoCs-session", 77, 1},
         LifeNeeds::kFork,
         kEveryColumn,
         {},
         lifeTwoProcessesOfOneSession},
        lifeDownloadsRow("two downloads of one folder link in processes of their own",
                         "DoWnTwIn-link", 2),
        lifeDownloadsRow("eight downloads of one folder link in processes of their own",
                         "DoWnEiGt-link", 8),
        {"a lock file removed between another's open and its check",
         {"LoCkGoNe-session", 77, 1},
         LifeNeeds::kNothing,
         kEveryColumn,
         [](LifeScene& scene) { leaveAtRest(scene.folder, scene.session); },
         lifeLockFileGoneAtTheCheck},
    };
}

}  // namespace velmora::testing
