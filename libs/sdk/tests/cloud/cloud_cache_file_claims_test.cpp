// Whose a cache file is, and when it may go: a file carries its owner from the step that made
// it, a look at a file that may be another's waits on nothing and makes nothing beside it, a
// removal needs proof that no other connection has the file, a short exclusive hold is not a
// removal, and a logout removes the session's rows under both of its names. Real SQLite files,
// real connections held open beside the sessions, real FIFOs at lock names.
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <thread>

#include "cache_file_life_scene.h"
#include "platform/advisory_lock.h"
#include "support/log_capture.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// A connection of another client on a cache file, open until the object goes.
class ClaimsOtherConnection {
public:
    explicit ClaimsOtherConnection(const std::string& path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    }
    ~ClaimsOtherConnection() { sqlite3_close(db_); }
    bool exec(const char* sql) {
        return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3* db_ = nullptr;
};

std::set<std::string> claimsFolderNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Whether a line of `level` holding `fragment` was written.
bool claimsLogged(const test::LogCapture& log, spdlog::level::level_enum level,
                  const std::string& fragment) {
    for (const auto& line : log.lines()) {
        if (line.level == level && line.text.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void claimsReset(CloudFixture& f) {
    f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
}

void claimsLogout(CloudFixture& f) {
    f.call<>([](Cloud& cloud, auto done) { cloud.remove([done] { done(); }); });
}

// Two accounts whose session ids share 8 characters both start before either has committed:
// one of them owns the shared file from the moment it was made, the other takes its own name,
// so neither is ever served the other's node, and each keeps its cache across reset.
TEST(CloudCacheFileClaims, AFileIsOwnedFromTheStepThatMadeIt) {
    test::TempFolder data;
    const std::string folder = data.path().string();
    const LeftSession first{"ClAiMsAb-first", 71, 1};
    const LeftSession second{"ClAiMsAb-second", 72, 2};
    CloudFixture a(true, folder);
    CloudFixture b(true, folder);
    leftInitialize(a, first);
    leftInitialize(b, second);
    leftBatch(b, second);
    leftBatch(a, first);
    for (auto [fixture, session, other] :
         {std::tuple{&a, first, second}, std::tuple{&b, second, first}}) {
        SCOPED_TRACE(session.id);
        EXPECT_EQ(fixture->node(leftNodeId(other)), nullptr) << "served the other account's node";
        claimsReset(*fixture);
        leftInitialize(*fixture, session);
        std::string why;
        EXPECT_TRUE(lifeCacheServed(*fixture, session, why)) << why;
    }
    // Each file holds the rows of its owner alone.
    const std::string shared = cloudCacheFileName(folder, first.id);
    EXPECT_EQ(cacheFileSql(shared, "SELECT account FROM owner; SELECT DISTINCT id FROM account"),
              "71;71");
    claimsLogout(a);
    claimsLogout(b);
    EXPECT_TRUE(filesHolding(folder, leftNodeName(first)).empty());
    EXPECT_TRUE(filesHolding(folder, leftNodeName(second)).empty());
}

// Beside a lock name that holds a FIFO, the session's database is removed at logout only while
// SQLite proves that no other connection has it open; another client's connection keeps it,
// whole, and the log names the files. Once that client lets go, the next logout removes it.
// Another account's database there, in a write transaction, is read without waiting on it and
// without a file made beside it.
TEST(CloudCacheFileClaims, BesideARefusedLockNameALogoutRemovesOnlyUnderProof) {
    test::TempFolder data;
    const std::string folder = data.path().string();
    const LeftSession session{"PrOoFaBc-session", 77, 1};
    const LeftSession neighbour{"PrOoFaBc-neighbour", 78, 2};
    leaveAtRest(folder, session);
    const std::string shared = cloudCacheFileName(folder, session.id);
    fs::remove(shared + "-lock");
    ASSERT_EQ(::mkfifo((shared + "-lock").c_str(), 0600), 0);
    {
        // Another client (say the same account run by another user) works on the file.
        ClaimsOtherConnection client(shared);
        ASSERT_TRUE(client.exec("PRAGMA journal_mode = WAL; SELECT count(*) FROM nodes"));
        test::LogCapture log;
        CloudFixture f(true, folder);
        leftInitialize(f, session);
        leftBatch(f, session);
        claimsLogout(f);
        EXPECT_EQ(cacheFileSql(shared, "SELECT name FROM nodes WHERE parent != 0"),
                  leftNodeName(session));
        EXPECT_TRUE(claimsLogged(log, spdlog::level::warn,
                                 "[cloud] The cache file " + shared +
                                     " holds this session's rows and another connection has it "
                                     "open: it is left as it is"));
    }
    {
        test::LogCapture log;
        CloudFixture f(true, folder);
        leftInitialize(f, session);
        claimsLogout(f);
        EXPECT_FALSE(claimsLogged(log, spdlog::level::warn, "it is left as it is"));
    }
    EXPECT_FALSE(fs::exists(shared));
    EXPECT_TRUE(filesHolding(folder, leftNodeName(session)).empty());
    struct stat lock {};
    ASSERT_EQ(::lstat((shared + "-lock").c_str(), &lock), 0);
    EXPECT_TRUE(S_ISFIFO(lock.st_mode)) << "the thing at the lock name stays as it is";

    // Another account's file at the name, in a transaction of its client, kept as it is.
    fs::remove(shared + "-lock");
    leaveAtRest(folder, neighbour);
    fs::remove(shared + "-lock");
    ASSERT_EQ(::mkfifo((shared + "-lock").c_str(), 0600), 0);
    ClaimsOtherConnection client(shared);
    ASSERT_TRUE(client.exec("BEGIN EXCLUSIVE; INSERT INTO users (id) VALUES (5)"));
    const auto before = claimsFolderNames(folder);
    test::LogCapture log;
    {
        CloudFixture f(true, folder);
        leftInitialize(f, session);
        leftBatch(f, session);
        claimsLogout(f);
    }
    EXPECT_FALSE(claimsLogged(log, spdlog::level::err, "database is locked"));
    EXPECT_EQ(claimsFolderNames(folder), before)
        << "a file appeared beside another account's database";
    ASSERT_TRUE(client.exec("ROLLBACK"));
    EXPECT_EQ(cacheFileSql(shared, "SELECT name FROM nodes WHERE parent != 0"),
              leftNodeName(neighbour));
}

// Another connection that puts the file at rest holds its lock file exclusively for a moment,
// with no removal recorded: a start that meets it waits it out and keeps the shared name.
TEST(CloudCacheFileClaims, AShortExclusiveHoldIsWaitedOut) {
    test::TempFolder data;
    const std::string folder = data.path().string();
    const LeftSession session{"ShOrThLd-session", 77, 1};
    leaveAtRest(folder, session);
    const std::string shared = cloudCacheFileName(folder, session.id);
    const int fd = ::open((shared + "-lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(tryAdvisoryLock(fd, AdvisoryLockKind::Exclusive), AdvisoryLockResult::Taken);
    test::LogCapture log;
    CloudFixture f(true, folder);
    // Let go a moment after the start was handed over, whether it looked before or after.
    std::thread letGo([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(fd);
    });
    leftInitialize(f, session);
    letGo.join();
    std::string why;
    EXPECT_TRUE(lifeCacheServed(f, session, why)) << why;
    EXPECT_FALSE(claimsLogged(log, spdlog::level::err, "holds it for its removal"));
    EXPECT_FALSE(fs::exists(cloudCacheFileOwnName(folder, session.id)));
    claimsLogout(f);
}

// A session whose rows sit under both of its names (its shared name refused at one start, free
// again at the next) leaves neither of them at logout.
TEST(CloudCacheFileClaims, ALogoutRemovesTheSessionsRowsUnderBothNames) {
    test::TempFolder data;
    const std::string folder = data.path().string();
    const LeftSession session{"BoThNaMe-session", 77, 1};
    leaveAtRest(folder, session);
    const std::string lock = cloudCacheFileName(folder, session.id) + "-lock";
    fs::remove(lock);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    leaveAtRest(folder, session);
    ASSERT_TRUE(fs::exists(cloudCacheFileOwnName(folder, session.id)));
    fs::remove(lock);
    CloudFixture f(true, folder);
    leftInitialize(f, session);
    claimsLogout(f);
    EXPECT_TRUE(filesHolding(folder, leftNodeName(session)).empty());
    EXPECT_TRUE(claimsFolderNames(folder).empty());
}

// Whose a file is, is read through a URI: a data folder whose name holds what a URI gives a
// meaning to ("?", "#", "%", spaces, a byte above 127) is read as it is.
TEST(CloudCacheFileClaims, ADataFolderWithAnyNameServesItsCache) {
    test::TempFolder data;
    const std::string folder = data.file("odd ?name#%20 \xC3\xA9");
    fs::create_directory(folder);
    const LeftSession session{"OdDnAmEs-session", 77, 1};
    CloudFixture f(true, folder);
    leftInitialize(f, session);
    leftBatch(f, session);
    claimsReset(f);
    leftInitialize(f, session);
    std::string why;
    EXPECT_TRUE(lifeCacheServed(f, session, why)) << why;
    EXPECT_FALSE(fs::exists(cloudCacheFileOwnName(folder, session.id)));
    claimsLogout(f);
    EXPECT_TRUE(claimsFolderNames(folder).empty());
}

// Two connections of one session (an app and its agent on one data folder): a batch that has
// read from the file before another connection commits a write still writes and commits.
TEST(CloudCacheFileClaims, ABatchCommitsWhileAnotherConnectionOfTheSessionWrites) {
    test::TempFolder data;
    const std::string folder = data.path().string();
    const LeftSession session{"TwOcOnNs-session", 77, 1};
    test::LogCapture log;
    CloudFixture f(true, folder);
    leftInitialize(f, session);
    leftBatch(f, session);
    f.settleDatabase();
    f.onLoop([&f] {
        f.cloud().beginTransaction();
        return 0;
    });
    // A read of the batch, from the file.
    EXPECT_EQ(f.node(4242), nullptr);
    {
        // The other connection writes now, or finds the batch holding the file's write lock.
        ClaimsOtherConnection other(cloudCacheFileName(folder, session.id));
        other.exec("INSERT INTO users (id) VALUES (5)");
    }
    const std::uint64_t filesystem = session.root << FilesystemData::kRootShift;
    f.store(makeNode(leftNodeId(session) + 1, session.root, kNodeFile, "second", filesystem));
    f.call<>([](Cloud& cloud, auto done) { cloud.endTransaction(6, [done] { done(); }); });
    EXPECT_FALSE(claimsLogged(log, spdlog::level::err, "Error commiting cloud state 6"));
    EXPECT_EQ(f.fileSql(cloudCacheFileName(folder, session.id),
                        "SELECT status FROM account; SELECT name FROM nodes WHERE id = " +
                            std::to_string(leftNodeId(session) + 1)),
              "6;second");
}

// Downloads of one folder link each run a private session on a file of its own: none waits on
// another's file or fails a commit, and none leaves a file.
TEST(CloudCacheFileClaims, EveryPrivateSessionHasAFileOfItsOwn) {
    test::TempFolder data;
    const std::string folder = data.path().string();
    const LeftSession download{"OnElInKs-link", 0, 1, true};
    test::LogCapture log;
    {
        CloudFixture a(true, folder);
        CloudFixture b(true, folder);
        leftInitialize(a, download);
        leftInitialize(b, download);
        EXPECT_EQ(leftPrivateFiles(folder, download).size(), 2u);
        leftBatch(a, download);
        leftBatch(b, download);
        EXPECT_NE(a.node(leftNodeId(download)), nullptr);
        EXPECT_NE(b.node(leftNodeId(download)), nullptr);
        claimsLogout(a);
        claimsLogout(b);
    }
    EXPECT_FALSE(claimsLogged(log, spdlog::level::err, "database is locked"));
    EXPECT_FALSE(claimsLogged(log, spdlog::level::err, "Error commiting"));
    EXPECT_TRUE(claimsFolderNames(folder).empty());
}

}  // namespace
}  // namespace velmora::testing
