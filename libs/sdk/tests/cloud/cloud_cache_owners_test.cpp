// Sessions whose identifiers start alike share a cache file name: each account and each link
// keeps a file of its own all the same, no session deletes or re-journals a file another one
// holds, and a logout leaves no file of its session behind, whatever state its store was in.
// Checked on the files with the sqlite3 command line; two caches in one process stand for two
// clients, and a forked process for another one.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "cloud/cache_file_name.h"
#include "support/command_output.h"
#include "support/log_capture.h"
#include "tree_fixture.h"

namespace velmora::testing {
namespace {

struct OwnerSession {
    std::string id;
    std::uint64_t account;  // 0: a link session
    std::uint64_t root;     // its tree: this root and one file named after the session
};

std::string fileName(const OwnerSession& session) {
    return session.id + "-file";
}

void ownersBatch(CloudFixture& f, const OwnerSession& session, std::uint64_t status) {
    f.onLoop([&f] {
        f.cloud().beginTransaction();
        return 0;
    });
    f.store(makeNode(session.root, 0, kNodeCloudDrive, "", session.root << FilesystemData::kRootShift));
    f.store(makeNode(session.root * 100 + status, session.root, kNodeFile, fileName(session),
                     session.root << FilesystemData::kRootShift));
    f.call<>([status](Cloud& cloud, auto done) { cloud.endTransaction(status, [done] { done(); }); });
}

void ownersReset(CloudFixture& f) {
    f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
}

void ownersRemove(CloudFixture& f) {
    f.call<>([](Cloud& cloud, auto done) { cloud.remove([done] { done(); }); });
}

// Every file a session's cache may leave beside its database.
std::vector<std::string> leftFiles(const std::string& database) {
    std::vector<std::string> left;
    for (const char* suffix : {"", "-journal", "-wal", "-shm", "-lock"}) {
        if (std::filesystem::exists(database + suffix)) {
            left.push_back(database + suffix);
        }
    }
    return left;
}

// Two sessions taking turns, three starts each: every start after the first finds its own tree
// and status, and never the other's; a link session the host opens keeps its file across reset
// as an account does.
TEST(CloudCacheOwners, SessionsSharingANameEachKeepTheirOwnFile) {
    const struct {
        const char* name;
        OwnerSession first;
        OwnerSession second;
    } cases[] = {
        {"two accounts", {"ShArEd01-first", 77, 1}, {"ShArEd01-second", 78, 2}},
        {"an account, then a link", {"ShArEd01-first", 77, 1}, {"ShArEd01-link", 0, 2}},
        {"a link, then an account", {"ShArEd01-link", 0, 1}, {"ShArEd01-second", 78, 2}},
        {"two links", {"ShArEd01-linkA", 0, 1}, {"ShArEd01-linkB", 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        test::LogCapture log;
        CloudFixture first(true, folder.path().string());
        CloudFixture second(true, folder.path().string());
        for (std::uint64_t round = 1; round <= 3; ++round) {
            for (auto* side : {&first, &second}) {
                const OwnerSession& session = side == &first ? c.first : c.second;
                CloudFixture& f = *side;
                f.initialize(session.id, session.account);
                const bool available = f.onLoop([&f] { return f.cloud().isCacheAvailable(); });
                ASSERT_EQ(available, round > 1) << session.id << " round " << round;
                if (available) {
                    EXPECT_EQ(f.onLoop([&f] { return f.cloud().getAccountStatus(); }), round - 1);
                    EXPECT_TRUE(std::get<0>(
                        f.call<bool>([](Cloud& cloud, auto done) { cloud.loadCache(done); })));
                    const auto own = f.node(session.root * 100 + round - 1);
                    ASSERT_TRUE(own);
                    EXPECT_EQ(own->getName(), fileName(session));
                    // The other session's nodes are not in this file.
                    const OwnerSession& other = side == &first ? c.second : c.first;
                    EXPECT_EQ(f.node(other.root * 100 + round - 1), nullptr);
                }
                ownersBatch(f, session, round);
                ownersReset(f);
            }
        }
        EXPECT_FALSE(log.contains(spdlog::level::warn, "[cloud] Discarding the cache file"));
        // The shared name stays with the session that made it; the other has its own name.
        const std::string shared = cloudCacheFileName(folder.path().string(), c.first.id);
        const std::string own = cloudCacheFileOwnName(folder.path().string(), c.second.id);
        EXPECT_EQ(cacheFileSql(shared, "SELECT status FROM account; SELECT DISTINCT name FROM nodes "
                                    "WHERE parent != 0"),
                  "3;" + fileName(c.first));
        EXPECT_EQ(cacheFileSql(own, "SELECT status FROM account; SELECT DISTINCT name FROM nodes "
                                 "WHERE parent != 0"),
                  "3;" + fileName(c.second));
    }
}

// Both sessions at once: the second leaves the first's file alone, the first's close leaves the
// second's log alone, and each file ends with every batch of its session.
TEST(CloudCacheOwners, TwoSessionsAtOnceLoseNoWrites) {
    const OwnerSession a{"AtOnCe01-a", 77, 1};
    const OwnerSession b{"AtOnCe01-b", 78, 2};
    test::TempFolder folder;
    CloudFixture first(true, folder.path().string());
    CloudFixture second(true, folder.path().string());
    first.initialize(a.id, a.account);
    ownersBatch(first, a, 1);
    second.initialize(b.id, b.account);
    ownersBatch(second, b, 1);
    ownersBatch(first, a, 2);
    ownersReset(first);
    ownersBatch(second, b, 2);
    ownersReset(second);
    const std::string shared = cloudCacheFileName(folder.path().string(), a.id);
    const std::string own = cloudCacheFileOwnName(folder.path().string(), b.id);
    const char* query = "PRAGMA journal_mode; SELECT status FROM account; "
                        "SELECT group_concat(id) FROM (SELECT id FROM nodes ORDER BY id)";
    EXPECT_EQ(cacheFileSql(shared, query), "delete;2;1,101,102");
    EXPECT_EQ(cacheFileSql(own, query), "delete;2;2,201,202");
}

// Two clients of one session share its file: the first to close leaves the log in place for
// the other, whose writes go on; the last one puts the file at rest.
TEST(CloudCacheOwners, OnlyTheLastHolderPutsTheFileAtRest) {
    const OwnerSession session{"OnEsEsSn-shared", 77, 1};
    test::TempFolder folder;
    CloudFixture first(true, folder.path().string());
    CloudFixture second(true, folder.path().string());
    first.initialize(session.id, session.account);
    second.initialize(session.id, session.account);
    ownersBatch(first, session, 1);
    ownersReset(first);
    const std::string file = cloudCacheFileName(folder.path().string(), session.id);
    // Read through the client that still holds the file, whose open may still be tuning it.
    EXPECT_EQ(second.fileSql(file, "PRAGMA journal_mode"), "wal");
    ownersBatch(second, session, 2);
    ownersReset(second);
    EXPECT_EQ(cacheFileSql(file, "PRAGMA journal_mode; SELECT status FROM account"), "delete;2");
    EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
}

// After logout no file of the session is left, whatever state its store was in; another
// account's file under the shared name stays as it was.
TEST(CloudCacheOwners, LogoutLeavesNoFileOfTheSession) {
    const OwnerSession session{"LoGoUt01-session", 77, 1};
    const OwnerSession other{"LoGoUt01-other", 78, 2};
    const struct {
        const char* name;
        // Brings the session's cache to the state, from a file holding one committed batch.
        std::function<void(CloudFixture&, const std::string& folder, test::LogCapture&)> make;
    } cases[] = {
        {"open",
         [&](CloudFixture& f, const std::string&, test::LogCapture&) {
             f.initialize(session.id, session.account);
             ownersBatch(f, session, 2);
         }},
        {"given up during the session",
         [&](CloudFixture& f, const std::string& folder, test::LogCapture& log) {
             cacheFileSql(cloudCacheFileName(folder, session.id),
                       "CREATE TRIGGER refuse BEFORE INSERT ON nodes WHEN NEW.id = 102 BEGIN "
                       "SELECT RAISE(ABORT, 'refused'); END; CREATE TRIGGER keep BEFORE DELETE "
                       "ON account BEGIN SELECT RAISE(ABORT, 'refused'); END;");
             f.initialize(session.id, session.account);
             ownersBatch(f, session, 2);
             ASSERT_TRUE(log.contains(
                 spdlog::level::err,
                 "[cloud] The cache file takes no writes; going on in memory only"));
         }},
        {"never opened: another connection held it at login",
         [&](CloudFixture& f, const std::string& folder, test::LogCapture& log) {
             sqlite3* holder = nullptr;
             ASSERT_EQ(sqlite3_open(cloudCacheFileName(folder, session.id).c_str(), &holder),
                       SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
                       SQLITE_OK);
             // The open waits for the lock as long as any write would, then gives up.
             f.initialize(session.id, session.account);
             sqlite3_close(holder);
             ASSERT_TRUE(log.contains(spdlog::level::err, "[cloud] Error opening database."));
         }},
        {"under its own name beside another account's file",
         [&](CloudFixture& f, const std::string& folder, test::LogCapture&) {
             // The other account's session made the shared name first.
             for (const std::string& file : leftFiles(cloudCacheFileName(folder, session.id))) {
                 std::filesystem::remove(file);
             }
             CloudFixture owner(true, folder);
             owner.initialize(other.id, other.account);
             ownersBatch(owner, other, 7);
             ownersReset(owner);
             f.initialize(session.id, session.account);
             ownersBatch(f, session, 2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        const std::string data = folder.path().string();
        test::LogCapture log;
        CloudFixture f(true, data);
        f.initialize(session.id, session.account);
        ownersBatch(f, session, 1);
        ownersReset(f);
        c.make(f, data, log);
        ownersRemove(f);
        const std::string shared = cloudCacheFileName(data, session.id);
        const std::string own = cloudCacheFileOwnName(data, session.id);
        EXPECT_EQ(leftFiles(own), std::vector<std::string>());
        if (std::string(c.name).find("another account") != std::string::npos) {
            EXPECT_EQ(cacheFileSql(shared, "SELECT status FROM account; SELECT DISTINCT name FROM "
                                        "nodes WHERE parent != 0"),
                      "7;" + fileName(other));
        } else {
            EXPECT_EQ(leftFiles(shared), std::vector<std::string>());
        }
    }
}

// Runs in the forked child: holds the session's file, commits a batch, tells the parent; once
// the parent has logged out, commits another batch, lets go and exits 0 when both held.
[[noreturn]] void holdInChild(const std::string& folder, const OwnerSession& session, int tell,
                              int wait) {
    spdlog::set_level(spdlog::level::off);
    bool ok = false;
    {
        CloudFixture f(true, folder);
        f.initialize(session.id, session.account);
        ownersBatch(f, session, 1);
        char byte = 'r';
        ok = ::write(tell, &byte, 1) == 1 && ::read(wait, &byte, 1) == 1;
        ownersBatch(f, session, 2);
        ok = ok && f.onLoop([&f] { return f.cloud().getAccountStatus(); }) == 2;
        ownersReset(f);
    }
    ::_exit(ok ? 0 : 1);
}

// A logout while another process still holds the session's file: the file stays for that
// process, which goes on writing, and goes with everything beside it when that process lets
// it go.
TEST(CloudCacheOwners, AFileAnotherProcessHoldsGoesWhenItLetsGo) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not follow a child that starts threads after fork";
#endif
    const OwnerSession session{"HoLdInG1-session", 77, 1};
    test::TempFolder folder;
    const std::string data = folder.path().string();
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        holdInChild(data, session, toParent[1], toChild[0]);
    }
    char byte = 0;
    ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
    const std::string file = cloudCacheFileName(data, session.id);
    {
        CloudFixture f(true, data);
        f.initialize(session.id, session.account);
        EXPECT_TRUE(f.onLoop([&f] { return f.cloud().isCacheAvailable(); }));
        ownersRemove(f);
    }
    EXPECT_TRUE(std::filesystem::exists(file));
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(leftFiles(file), std::vector<std::string>());
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) {
        ::close(fd);
    }
}

}  // namespace
}  // namespace velmora::testing
