// Cache files that no session will open again: one whose logout found it held by a process that
// was then killed, and one of a link session killed while it held it. The next session that
// starts in the data folder removes them, with everything beside them, once no process holds
// them; a file a live process holds, another account's file and a file whose header cannot be
// read stay. The holders are forked processes killed with SIGKILL; the files are read back with
// the sqlite3 command line and by their bytes.
#include <filesystem>

#include "cache_session_files.h"
#include "support/flock_enforcing_mount.h"
#include "support/log_capture.h"
#include "tree_fixture.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// A logout of `session` while another process holds its file: true when it was left to that
// process.
bool loggedOutWhileHeld(const std::string& folder, const LeftSession& session) {
    test::LogCapture log;
    CloudFixture f(true, folder);
    f.initialize(session.id, session.account);
    f.call<>([](Cloud& cloud, auto done) { cloud.remove([done] { done(); }); });
    return log.contains(spdlog::level::info,
                        "[db][" + cloudCacheFileName(folder, session.id) +
                            "] Database held by another connection: removed when it lets go");
}

TEST(CloudLeftFiles, TheNextSessionRemovesWhatNoProcessHoldsAndNoSessionOpensAgain) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not follow a child that starts threads after fork";
#endif
    const LeftSession loggedOut{"LeFtLoGo-session", 77, 1};
    const LeftSession link{"LeFtLiNk-link", 0, 2, true};
    const LeftSession otherAccount{"LeFtOtHr-account", 78, 3};
    const LeftSession starting{"LeFtStRt-session", 79, 4};
    // A link session the host opened and reset: its file is found again at its next start.
    const LeftSession hostLink{"LeFtHoSt-link", 0, 5};
    const struct {
        const char* name;
        bool killed;  // the holder is killed before the next session starts
    } cases[] = {
        {"holders killed", true},
        {"holders alive", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        const std::string data = folder.path().string();
        // Another account's file at rest, and a file whose header cannot be read.
        leaveAtRest(data, otherAccount);
        leaveAtRest(data, hostLink);
        const std::string unreadable = cloudCacheFileName(data, "LeFtJuNk");
        test::writeBytes(unreadable, {'n', 'o', 't', ' ', 'a', ' ', 'd', 'b'});
        test::writeBytes(unreadable + "-lock", {});
        // A logout while another process holds the session's file leaves it to that process.
        LeftHolder logoutHolder(data, loggedOut);
        ASSERT_TRUE(logoutHolder.ready());
        ASSERT_TRUE(loggedOutWhileHeld(data, loggedOut));
        // A link session that holds its file.
        LeftHolder linkHolder(data, link);
        ASSERT_TRUE(linkHolder.ready());
        const std::string loggedOutFile = cloudCacheFileName(data, loggedOut.id);
        const std::string linkFile = leftFileName(data, link);
        ASSERT_EQ(cacheFileSql(linkFile, "PRAGMA user_version; SELECT name FROM nodes WHERE "
                                         "parent != 0"),
                  std::to_string(-linkCacheFileMark(link.id)) + ";" + leftNodeName(link));
        if (c.killed) {
            EXPECT_TRUE(logoutHolder.kill());
            EXPECT_TRUE(linkHolder.kill());
        }
        test::LogCapture log;
        leaveAtRest(data, starting);
        // Another account's file, the host's link session's file and the unreadable file stay,
        // whatever happened to the others.
        EXPECT_EQ(cacheFileSql(cloudCacheFileName(data, otherAccount.id),
                               "SELECT name FROM nodes WHERE parent != 0"),
                  leftNodeName(otherAccount));
        EXPECT_EQ(cacheFileSql(cloudCacheFileName(data, hostLink.id),
                               "PRAGMA user_version; SELECT name FROM nodes WHERE parent != 0"),
                  std::to_string(linkCacheFileMark(hostLink.id)) + ";" + leftNodeName(hostLink));
        EXPECT_EQ(test::readText(unreadable), std::optional<std::string>("not a db"));
        EXPECT_EQ(filesHolding(data, leftNodeName(starting)),
                  std::vector<std::string>{fs::path(cloudCacheFileName(data, starting.id))
                                               .filename()
                                               .string()});
        if (c.killed) {
            EXPECT_TRUE(log.contains(spdlog::level::info,
                                     "[db][" + loggedOutFile +
                                         "] Removed a database left for removal"));
            EXPECT_TRUE(log.contains(spdlog::level::info,
                                     "[db][" + linkFile + "] Removed a database a link session left"));
            for (const std::string& file : {loggedOutFile, linkFile}) {
                for (const char* suffix : {"", "-journal", "-wal", "-shm", "-lock"}) {
                    EXPECT_FALSE(fs::exists(fs::symlink_status(file + suffix))) << file + suffix;
                }
            }
            EXPECT_EQ(filesHolding(data, leftNodeName(loggedOut)), std::vector<std::string>());
            EXPECT_EQ(filesHolding(data, leftNodeName(link)), std::vector<std::string>());
            continue;
        }
        // Live holders keep their files and every name in them.
        EXPECT_EQ(cacheFileSql(loggedOutFile, "SELECT name FROM nodes WHERE parent != 0"),
                  leftNodeName(loggedOut));
        EXPECT_EQ(cacheFileSql(linkFile, "SELECT name FROM nodes WHERE parent != 0"),
                  leftNodeName(link));
        EXPECT_FALSE(log.contains(spdlog::level::info,
                                  "[db][" + linkFile + "] Removed a database a link session left"));
    }
}

// On a share that refuses writes into a file another open file has locked (SMB does), a logout
// while another process holds the session's file cannot write into its lock file: the removal
// is recorded by a name of its own all the same, and once the holder is killed the next session
// that starts in the folder removes the file and every name of it.
TEST(CloudLeftFiles, ARemovalOnALockEnforcingShareIsCarriedOutOnceItsHolderIsKilled) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not follow a child that starts threads after fork";
#endif
    std::string whyNot;
    const auto share = test::FlockEnforcingMount::start(whyNot);
    if (!share) {
        if (!::testing::Test::HasFailure()) {
            GTEST_SKIP() << whyNot;
        }
        return;
    }
    const LeftSession loggedOut{"ShArELoG-session", 77, 1};
    const LeftSession starting{"ShArEStR-session", 78, 2};
    const std::string data = share->path().string();
    LeftHolder holder(data, loggedOut);
    ASSERT_TRUE(holder.ready());
    const std::string file = cloudCacheFileName(data, loggedOut.id);
    ASSERT_TRUE(loggedOutWhileHeld(data, loggedOut));
    ASSERT_FALSE(filesHolding(share->backing().string(), leftNodeName(loggedOut)).empty());
    EXPECT_TRUE(holder.kill());
    test::LogCapture log;
    leaveAtRest(data, starting);
    EXPECT_TRUE(log.contains(spdlog::level::info,
                             "[db][" + file + "] Removed a database left for removal"));
    for (const char* suffix : {"", "-journal", "-wal", "-shm", "-lock", "-removal"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(file + suffix))) << file + suffix;
    }
    EXPECT_EQ(filesHolding(share->backing().string(), leftNodeName(loggedOut)),
              std::vector<std::string>());
}

// Where flock is kept per process (NFS), a process's own shared hold does not stop its own
// exclusive attempt: a session that sweeps the folder or logs out must still leave alone a file
// that another session of its own process holds.
TEST(CloudLeftFiles, WhereLocksArePerProcessNoSessionTakesAFileItsOwnProcessHolds) {
    std::string whyNot;
    const auto share =
        test::FlockEnforcingMount::start(whyNot, test::FlockEnforcingMount::LockScope::kProcess);
    if (!share) {
        if (!::testing::Test::HasFailure()) {
            GTEST_SKIP() << whyNot;
        }
        return;
    }
    const struct {
        const char* name;
        LeftSession holding;
        // What the other session of the process does meanwhile.
        std::function<void(const std::string& folder, const LeftSession& holding)> other;
    } cases[] = {
        {"a private link session's file, and another session's start",
         {"PrOcEsS-link", 0, 1, true},
         [](const std::string& folder, const LeftSession&) {
             leaveAtRest(folder, {"PrOcStRt-session", 78, 2});
         }},
        {"an account's file, and a logout of the same account",
         {"PrOcAcCt-session", 77, 3},
         [](const std::string& folder, const LeftSession& holding) {
             EXPECT_TRUE(loggedOutWhileHeld(folder, holding));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = share->path().string();
        CloudFixture holder(true, data);
        leftInitialize(holder, c.holding);
        leftBatch(holder, c.holding);
        // Found on disk: a private session's name is drawn at its start.
        const std::string file = leftFileName(data, c.holding);
        c.other(data, c.holding);
        // The holder's file is still there, whole, and takes its next batch.
        EXPECT_EQ(holder.fileSql(file, "SELECT name FROM nodes WHERE parent != 0"),
                  leftNodeName(c.holding));
        holder.onLoop([&holder] {
            holder.cloud().beginTransaction();
            return 0;
        });
        holder.call<>([](Cloud& cloud, auto done) { cloud.endTransaction(6, [done] { done(); }); });
        EXPECT_EQ(holder.fileSql(file, "SELECT status FROM account"), "6");
        holder.call<>([](Cloud& cloud, auto done) { cloud.remove([done] { done(); }); });
    }
}

}  // namespace
}  // namespace velmora::testing
