// The cache file's life in one table: each row a situation a session's cache file meets, each
// column a rule that must hold in it:
//   (a) the session works and keeps its cache across reset wherever the folder lets it write a
//       file: its start after a reset finds the cache and serves a node stored before;
//   (b) after its logout no file of the data folder holds any of its names (every file's bytes,
//       the journal, the log and its index included);
//   (c) nothing but the session's own files is written, locked, removed or waited on: what sits
//       at a name it refuses and other sessions' files stay byte for byte with their inode, a
//       sweep of another process locks no file it keeps, the logout ends within its ceiling;
//   (d) no other live session loses its cache or its file.
// Real files, real SQLite files, real forked and killed processes, strace on a real sweep, and
// the FUSE file system that enforces locks as an SMB share does. The table of each cell's
// outcome is printed at the end.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "cache_file_life_process_rows.h"
#include "support/command_output.h"
#include "tree_fixture.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// The process that held the session's file through its logout, which left the file to it, is
// killed; then the next session starts in the folder.
void lifeHolderKilledThenNextStart(LifeScene& scene) {
    EXPECT_FALSE(filesHolding(scene.searched, leftNodeName(scene.session)).empty())
        << "the holder's file went while it held it";
    EXPECT_TRUE(scene.holders.back()->kill());
    lifeNextStart(scene);
}

// A row whose session had its cache in the folder (an earlier start, as nobody when `asNobody`)
// before `make` put a thing at its lock name, which it must leave as it is; the database beside
// that name holds the session's tree.
LifeRow lifeLockNameRow(
    const char* name, const char* sessionId,
    std::function<void(const std::string& lockName, const std::string& elsewhere)> make,
    LifeNeeds needs = LifeNeeds::kNothing, bool asNobody = false) {
    LifeRow row{name, {sessionId, 77, 1}, needs};
    row.prepare = [make, asNobody](LifeScene& scene) {
        if (asNobody) {
            ::chmod(scene.folder.c_str(), 0777);
            scene.asNobody = true;
        }
        {
            CloudFixture f(true, scene.folder);
            if (scene.asNobody) {
                f.databaseLoopAs(kLifeNobody);
            }
            leftInitialize(f, scene.session);
            leftBatch(f, scene.session);
            lifeReset(f);
        }
        make(scene.lockName(), scene.elsewhere.path().string());
        scene.kept.push_back(scene.lockName());
    };
    return row;
}

// The sweep of another process, held at the session's lock file (should it take it) while
// `act` runs; `act` runs after the sweep when it never takes it.
void lifeHeldSweep(LifeScene& scene, const std::function<void()>& act) {
    bool acted = false;
    const WatchedSweep sweep =
        runWatchedSweep(cloudCacheFilePrefix(scene.folder), [&](const SweepFlock& flock) {
            if (!acted && flock.taken && flock.lockFile == scene.lockName()) {
                acted = true;
                act();
            }
        });
    if (!acted) {
        act();
    }
    lifeSweepTookOnlyWhatItRemoved(scene, sweep);
}

std::vector<LifeRow> lifeRows() {
    return {
        {"a plain start", {"LiFePlAn-session", 77, 1}},
        lifeLockNameRow("a FIFO at the lock name", "LiFeFiFo-session",
                        [](const std::string& lock, const std::string&) {
                            fs::remove(lock);
                            ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
                        }),
        lifeLockNameRow("a folder at the lock name", "LiFeFoLd-session",
                        [](const std::string& lock, const std::string&) {
                            fs::remove(lock);
                            fs::create_directory(lock);
                            test::writeBytes(lock + "/inside", {'k', 'e', 'p', 't'});
                        }),
        lifeLockNameRow("a symbolic link at the lock name", "LiFeSyMl-session",
                        [](const std::string& lock, const std::string& elsewhere) {
                            fs::remove(lock);
                            test::writeBytes(elsewhere + "/target", {'t', 'a', 'r', 'g', 'e', 't'});
                            fs::create_symlink(elsewhere + "/target", lock);
                        }),
        lifeLockNameRow("a hard link at the lock name", "LiFeHaRd-session",
                        [](const std::string& lock, const std::string& elsewhere) {
                            fs::remove(lock);
                            test::writeBytes(elsewhere + "/target", {'o', 't', 'h', 'e', 'r'});
                            fs::create_hard_link(elsewhere + "/target", lock);
                        }),
        lifeLockNameRow(
            "another user's file at the lock name", "LiFeUsEr-session",
            [](const std::string& lock, const std::string&) {
                ::chmod(lock.c_str(), 0666);
                ASSERT_EQ(::chown(lock.c_str(), kLifeNobody, kLifeNobody), 0);
            },
            LifeNeeds::kRoot),
        // Acting as nobody when run as root: the earlier start made the file as nobody.
        lifeLockNameRow(
            "the user's own read-only file at the lock name", "LiFeRdOn-session",
            [](const std::string& lock, const std::string&) { ::chmod(lock.c_str(), 0400); },
            LifeNeeds::kNothing, true),
        // An earlier start of the same account as root; the session then runs as nobody, who
        // cannot read that database: it is left as it is, since whose it is cannot be told.
        {"files left by root",
         {"LiFeRoOt-session", 77, 1},
         LifeNeeds::kRoot,
         kEveryColumn,
         [](LifeScene& scene) {
             leaveAtRest(scene.folder, scene.session);
             ::chmod(scene.folder.c_str(), 0777);
             scene.asNobody = true;
             scene.kept.push_back(scene.sharedFile());
             scene.kept.push_back(scene.lockName());
         }},
        // Root ran another account whose id starts alike in the folder; the session then runs
        // as nobody, who can neither use that lock file nor read that database.
        {"another account's files left by root, ids sharing 8 characters",
         {"LiFeRoOt-session", 77, 1},
         LifeNeeds::kRoot,
         kEveryColumn,
         [](LifeScene& scene) {
             scene.addOther({"LiFeRoOt-other", 78, 2}, false);
             ::chmod(scene.folder.c_str(), 0777);
             scene.asNobody = true;
             scene.kept.push_back(scene.sharedFile());
             scene.kept.push_back(scene.lockName());
         }},
        // The session had its cache in the folder that was copied; it starts in the copy, whose
        // names share their files with the original's, which must stay as they are.
        {"the folder copied with hard links",
         {"LiFeCoPy-session", 77, 1},
         LifeNeeds::kNothing,
         kEveryColumn,
         [](LifeScene& scene) {
             const std::string original = scene.elsewhere.path().string();
             leaveAtRest(original, scene.session);
             ASSERT_EQ(
                 test::commandOutput("cp -al '" + original + "/.' '" + scene.folder + "/' 2>&1"),
                 "");
             scene.kept.push_back(scene.lockName());
         }},
        {"two accounts whose ids share 8 characters",
         {"TwOaCcTs-second", 77, 1},
         LifeNeeds::kNothing,
         kEveryColumn,
         [](LifeScene& scene) {
             scene.addOther({"TwOaCcTs-first", 78, 2}, true);
         }},
        {"two links whose ids share 8 characters",
         {"TwOlInKs-linkB", 0, 1},
         LifeNeeds::kNothing,
         kEveryColumn,
         [](LifeScene& scene) {
             scene.addOther({"TwOlInKs-linkA", 0, 2}, true);
         }},
        {"a link session reset and started again", {"LiNkReSt-link", 0, 1}},
        // A private link session killed while it holds its file: the next start removes it.
        {"a folder-link download killed",
         {"DoWnKiLl-link", 0, 1, true},
         LifeNeeds::kFork,
         kNoCacheToKeep,
         {},
         [](LifeScene& scene) {
             LeftHolder& download = scene.addHolder(scene.session);
             EXPECT_EQ(cacheFileSql(leftFileName(scene.folder, scene.session),
                                    "SELECT name FROM nodes WHERE parent != 0"),
                       leftNodeName(scene.session));
             EXPECT_TRUE(download.kill());
         },
         lifeNextStart},
        // Another process of the account holds the file through the logout, then is killed.
        {"another process holding the file, then killed",
         {"HoLdKiLl-session", 77, 1},
         LifeNeeds::kFork,
         kEveryColumn,
         [](LifeScene& scene) { scene.addHolder(scene.session); },
         {},
         lifeHolderKilledThenNextStart},
        // Another process's start sweeps the folder while the session lives, beside a private
        // link session's file at rest that no one holds.
        {"another process sweeping",
         {"SwEePiNg-session", 77, 1},
         LifeNeeds::kNothing,
         kEveryColumn,
         {},
         [](LifeScene& scene) {
             lifeCycle(scene, [&scene](CloudFixture&) {
                 const LeftSession left{"SwEeLeFt-link", 0, 3, true};
                 leaveAtRest(scene.folder, left);
                 const std::string leftFile = leftFileName(scene.folder, left);
                 const WatchedSweep sweep = runWatchedSweep(cloudCacheFilePrefix(scene.folder));
                 EXPECT_EQ(sweep.removed, std::vector<std::string>{leftFile});
                 lifeSweepTookOnlyWhatItRemoved(scene, sweep);
             });
         }},
        // Another process's sweep holds the session's lock file (should it take it) at the
        // moment the session starts, and again at the moment it starts and logs out.
        {"another process starting or logging out at the same moment",
         {"SaMeMoMe-session", 77, 1},
         LifeNeeds::kNothing,
         kEveryColumn,
         [](LifeScene& scene) { leaveAtRest(scene.folder, scene.session); },
         [](LifeScene& scene) {
             CloudFixture f(true, scene.folder);
             lifeHeldSweep(scene, [&] {
                 leftInitialize(f, scene.session);
                 scene.cacheKept = lifeCacheServed(f, scene.session, scene.cacheNote);
             });
             lifeReset(f);
             lifeHeldSweep(scene, [&] {
                 leftInitialize(f, scene.session);
                 scene.loggedOutInTime = logoutWithinCeiling(f, scene.lockName());
             });
         }},
        // The account logs out in another process while this one holds its file: this one
        // goes on with its file until it lets go, which removes it.
        {"another process of the account logging out while this one holds the file",
         {"OtHrLoGo-session", 77, 1},
         LifeNeeds::kFork,
         kNoCacheToKeep,
         {},
         [](LifeScene& scene) {
             CloudFixture f(true, scene.folder);
             leftInitialize(f, scene.session);
             leftBatch(f, scene.session);
             const LeftSession session = scene.session;
             LeftHolder loggingOut(scene.folder, [session](CloudFixture& child) {
                 child.initialize(session.id, session.account);
                 child.call<>([](Cloud& cloud, auto done) { cloud.remove([done] { done(); }); });
             });
             scene.loggedOutInTime = loggingOut.ready();
             const std::string wrong = lifeWorksOn(f, scene.folder, session);
             scene.othersKept = wrong.empty();
             scene.othersNote = "the holding session: " + wrong;
             lifeReset(f);
         }},
        // A share that refuses I/O through other open files while one holds a lock: the logout
        // while another process holds the file cannot write into its lock file.
        {"the lock-enforcing share, its holder then killed",
         {"ShArElIf-session", 77, 1},
         LifeNeeds::kShare,
         kEveryColumn,
         [](LifeScene& scene) { scene.addHolder(scene.session); },
         {},
         lifeHolderKilledThenNextStart},
    };
}

// True when nobody (the user a row acts as) can read the file at `path`.
bool lifeReadableByNobody(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return false;
    }
    return (status.st_uid == kLifeNobody && (status.st_mode & S_IRUSR) != 0) ||
           (status.st_gid == kLifeNobody && (status.st_mode & S_IRGRP) != 0) ||
           (status.st_mode & S_IROTH) != 0;
}

// Why a row cannot run here, or empty.
std::string lifeCannotRun(const LifeRow& row) {
#if defined(__SANITIZE_THREAD__)
    if (row.needs == LifeNeeds::kFork || row.needs == LifeNeeds::kRootAndFork ||
        row.needs == LifeNeeds::kShare) {
        return "ThreadSanitizer does not follow a child that starts threads after fork";
    }
#endif
    if ((row.needs == LifeNeeds::kRoot || row.needs == LifeNeeds::kRootAndFork) &&
        ::geteuid() != 0) {
        return "it is made as root";
    }
    return "";
}

TEST(CloudCacheFileLife, EverySituationKeepsTheFourRules) {
    auto rows = lifeRows();
    for (LifeRow& row : lifeProcessRows()) {
        rows.push_back(std::move(row));
    }
    std::vector<std::array<std::string, kLifeColumns>> cells(rows.size());
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const LifeRow& row = rows[i];
        SCOPED_TRACE(row.name);
        std::string why = lifeCannotRun(row);
        LifeScene scene;
        if (why.empty() && row.needs == LifeNeeds::kShare) {
            scene.share = test::FlockEnforcingMount::start(why);
            if (!scene.share && ::testing::Test::HasFailure()) {
                why = "the share did not mount";
            }
        }
        if (!why.empty()) {
            std::cout << "[ SKIPPED  ] " << row.name << ": " << why << "\n";
            cells[i].fill("skip");
            continue;
        }
        scene.folder = scene.share ? scene.share->path().string() : scene.data.path().string();
        scene.searched = scene.share ? scene.share->backing().string() : scene.folder;
        scene.watched = {scene.searched, scene.elsewhere.path().string()};
        scene.session = row.session;
        if (row.prepare) {
            row.prepare(scene);
        }
        // Every row has a neighbour at rest: another account's file that must stay as it is.
        scene.addOther(kLifeNeighbour, false);
        const auto before = lifeSnapshot(scene);
        if (row.life) {
            row.life(scene);
        } else {
            lifeCycle(scene);
        }
        if (row.after) {
            row.after(scene);
        }
        scene.holders.clear();

        std::array<std::optional<std::string>, kLifeColumns> failed;
        if (scene.cacheKept != true) {
            failed[kCacheKept] = scene.cacheKept ? scene.cacheNote : "the row never checked it";
        }
        auto holding = filesHolding(scene.searched, leftNodeName(scene.session));
        if (scene.asNobody) {
            // A session that runs as nobody leaves alone a file it cannot read (another
            // user's, left by a run as root): whose it is cannot be told. Its names must be in
            // no file that it, or anyone but that file's owner, can read.
            std::erase_if(holding, [&scene](const std::string& file) {
                return !lifeReadableByNobody(scene.searched + "/" + file);
            });
        }
        std::string files;
        for (const auto& file : holding) {
            files += " " + file;
        }
        for (const LeftSession& other : scene.alsoLoggedOut) {
            for (const auto& file : filesHolding(scene.searched, leftNodeName(other))) {
                files += " " + file + " (" + other.id + "'s)";
            }
        }
        if (!files.empty()) {
            failed[kNoNamesLeft] = "its names are still in" + files;
        }
        std::string changed;
        const auto now = lifeSnapshot(scene);
        for (const auto& [path, was] : before) {
            const auto found = now.find(path);
            const std::string is = found == now.end() ? "nothing" : found->second;
            if (is != was) {
                changed += path + " was \"" + was + "\", is \"" + is + "\"; ";
            }
        }
        // A file that appeared beside others' files, unless a session that the row started
        // meanwhile made it.
        for (const auto& [path, is] : now) {
            const std::string name = fs::path(path).filename().string();
            const bool newcomers =
                fs::path(path).parent_path() == fs::path(scene.searched) &&
                std::any_of(scene.newcomers.begin(), scene.newcomers.end(),
                            [&](const LeftSession& newcomer) {
                                return lifeIsSessionName(scene.searched, name, newcomer, {});
                            });
            if (before.count(path) == 0 && !newcomers) {
                changed += path + " appeared: \"" + is + "\"; ";
            }
        }
        if (!scene.loggedOutInTime) {
            changed += "the logout did not end within its ceiling; ";
        }
        for (const auto& fault : scene.faults) {
            changed += fault + "; ";
        }
        if (!changed.empty()) {
            failed[kOnlyItsOwnFiles] = changed;
        }
        std::string othersNote;
        const bool othersKept = lifeOthersKept(scene, othersNote);
        if (scene.othersKept ? !*scene.othersKept || !othersKept : !othersKept) {
            failed[kOthersKeepTheirs] = scene.othersNote + othersNote;
        }
        for (int column = 0; column < kLifeColumns; ++column) {
            if (row.cells[column] == LifeCell::kNotApplicable) {
                cells[i][column] = "n/a";
                continue;
            }
            cells[i][column] = failed[column] ? "FAIL" : "pass";
            EXPECT_FALSE(failed[column].has_value())
                << row.name << " " << kLifeColumnNames[column] << ": " << *failed[column];
            if (failed[column]) {
                notes.push_back(std::string(row.name) + " " + kLifeColumnNames[column] + ": " +
                                *failed[column]);
            }
        }
        ::chmod(scene.folder.c_str(), 0755);
    }
    // The table, to be read at a glance.
    std::size_t width = 0;
    for (const LifeRow& row : rows) {
        width = std::max(width, std::string_view(row.name).size());
    }
    std::ostringstream table;
    table << std::left << std::setw(static_cast<int>(width)) << "situation";
    for (const char* column : kLifeColumnNames) {
        table << " | " << std::setw(17) << column;
    }
    table << "\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        table << std::left << std::setw(static_cast<int>(width)) << rows[i].name;
        for (const auto& cell : cells[i]) {
            table << " | " << std::setw(17) << cell;
        }
        table << "\n";
    }
    for (const auto& note : notes) {
        table << "FAIL " << note << "\n";
    }
    std::cout << table.str() << std::flush;
}

}  // namespace
}  // namespace velmora::testing
