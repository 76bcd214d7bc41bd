// Whatever sits at the name of a cache file's lock file: only a plain file of this user with no
// other name is used. Anything else is never opened for writing, locked or removed, and the
// session keeps its cache under its own name all the same: its tree is served, found again
// after a reset, and its logout ends and leaves no database of the session behind, the one
// beside the refused name included; the thing at that name, any file it reaches, and another
// account's file stay byte for byte as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "cache_session_files.h"
#include "cloud/cache_file_name.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"
#include "tree_fixture.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kLockFileSession[] = "LoCkFiLe-session";
constexpr std::uint64_t kLockFileAccount = 77;
constexpr std::uint64_t kLockFileRoot = 1;
constexpr std::uint64_t kLockFileNode = 101;
constexpr char kLockFileName[] = "lock-file-node-name";
// Another account whose session identifier starts alike.
constexpr char kLockFileOtherSession[] = "LoCkFiLe-other";
constexpr std::uint64_t kLockFileOtherAccount = 78;
constexpr std::uint64_t kNobody = 65534;

void lockFileBatch(CloudFixture& f) {
    f.onLoop([&f] {
        f.cloud().beginTransaction();
        return 0;
    });
    f.store(makeNode(kLockFileRoot, 0, kNodeCloudDrive, "",
                     kLockFileRoot << FilesystemData::kRootShift));
    f.store(makeNode(kLockFileNode, kLockFileRoot, kNodeFile, kLockFileName,
                     kLockFileRoot << FilesystemData::kRootShift));
    f.call<>([](Cloud& cloud, auto done) { cloud.endTransaction(1, [done] { done(); }); });
}

// A session of `account` that stores the batch and is reset: its file stays in `folder`.
void lockFileSessionAtRest(const std::string& folder, const std::string& session,
                           std::uint64_t account) {
    CloudFixture f(true, folder);
    f.initialize(session, account);
    lockFileBatch(f);
    f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
}

TEST(CloudLockFile, WhatIsNotAPlainFileOfThisUserIsNeitherWrittenNorUsed) {
    enum Beside { kNothing, kOwnRows, kOtherRows, kFifo };
    const struct {
        const char* name;
        // Puts the thing at `lockPath`; `elsewhere` is a folder beside the data folder.
        std::function<void(const std::string& lockPath, const std::string& elsewhere)> make;
        // A plain file of this user, marked for removal: used, and removed as asked.
        bool ours = false;
        bool needsRoot = false;
        // The database loop acts as nobody, for whom the data folder is writable.
        bool asNobody = false;
        // What sits at the database's name beside the lock name before the session starts.
        Beside beside = kNothing;
    } cases[] = {
        {"a FIFO",
         [](const std::string& lockPath, const std::string&) {
             ASSERT_EQ(::mkfifo(lockPath.c_str(), 0600), 0);
         }},
        {"a folder",
         [](const std::string& lockPath, const std::string&) { fs::create_directory(lockPath); }},
        {"a folder holding a file",
         [](const std::string& lockPath, const std::string&) {
             fs::create_directory(lockPath);
             test::writeBytes(lockPath + "/inside", {'k', 'e', 'p', 't'});
         }},
        {"a symbolic link",
         [](const std::string& lockPath, const std::string& elsewhere) {
             test::writeBytes(elsewhere + "/target", {'t', 'a', 'r', 'g', 'e', 't'});
             fs::create_symlink(elsewhere + "/target", lockPath);
         }},
        {"a dangling link",
         [](const std::string& lockPath, const std::string& elsewhere) {
             fs::create_symlink(elsewhere + "/missing", lockPath);
         }},
        {"a hard link to an empty file",
         [](const std::string& lockPath, const std::string& elsewhere) {
             test::writeBytes(elsewhere + "/target", {});
             fs::create_hard_link(elsewhere + "/target", lockPath);
         }},
        {"a hard link to a file with content",
         [](const std::string& lockPath, const std::string& elsewhere) {
             test::writeBytes(elsewhere + "/target", {'o', 't', 'h', 'e', 'r'});
             fs::create_hard_link(elsewhere + "/target", lockPath);
         }},
        {"a file of another user",
         [](const std::string& lockPath, const std::string&) {
             test::writeBytes(lockPath, {});
             ::chmod(lockPath.c_str(), 0666);
             ASSERT_EQ(::chown(lockPath.c_str(), kNobody + 1, kNobody + 1), 0);
         },
         false, true},
        {"the user's own file made read-only",
         [](const std::string& lockPath, const std::string&) {
             test::writeBytes(lockPath, {});
             ASSERT_EQ(::chown(lockPath.c_str(), kNobody, kNobody), 0);
             ::chmod(lockPath.c_str(), 0400);
         },
         false, true, true},
        {"a hard link beside the session's own database",
         [](const std::string& lockPath, const std::string& elsewhere) {
             fs::remove(lockPath);
             test::writeBytes(elsewhere + "/target", {});
             fs::create_hard_link(elsewhere + "/target", lockPath);
         },
         false, false, false, kOwnRows},
        {"a FIFO beside another account's database",
         [](const std::string& lockPath, const std::string&) {
             fs::remove(lockPath);
             ASSERT_EQ(::mkfifo(lockPath.c_str(), 0600), 0);
         },
         false, false, false, kOtherRows},
        // Nothing at either name is ever opened but a plain file: a FIFO would hold the
        // database loop for good.
        {"a FIFO at the lock name and at the database's name",
         [](const std::string& lockPath, const std::string&) {
             ASSERT_EQ(::mkfifo(lockPath.c_str(), 0600), 0);
         },
         false, false, false, kFifo},
        {"a lock file marked for removal",
         [](const std::string& lockPath, const std::string&) {
             const std::string database = lockPath.substr(0, lockPath.size() - 5);
             ASSERT_EQ(cacheFileSql(database, "CREATE TABLE account (id INTEGER PRIMARY KEY)"),
                       "");
             test::writeBytes(lockPath, {'R'});
             ::chmod(lockPath.c_str(), 0600);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << c.name << ": making another user's file needs root\n";
            continue;
        }
        test::TempFolder data;
        test::TempFolder elsewhere;
        const std::string folder = data.path().string();
        if (c.asNobody) {
            ::chmod(folder.c_str(), 0777);
        }
        const std::string database = cloudCacheFileName(folder, kLockFileSession);
        const std::string lockPath = database + "-lock";
        if (c.beside == kOwnRows) {
            lockFileSessionAtRest(folder, kLockFileSession, kLockFileAccount);
        } else if (c.beside == kOtherRows) {
            lockFileSessionAtRest(folder, kLockFileOtherSession, kLockFileOtherAccount);
        } else if (c.beside == kFifo) {
            ASSERT_EQ(::mkfifo(database.c_str(), 0600), 0);
        }
        const std::string besideBefore = describePath(database);
        c.make(lockPath, elsewhere.path().string());
        const std::string before = describePath(lockPath);
        const std::string target = elsewhere.file("target");
        const auto targetBefore = test::readBytes(target);
        test::LogCapture log;
        bool loggedOut = false;
        {
            CloudFixture f(true, folder);
            if (c.asNobody) {
                f.databaseLoopAs(kNobody);
            }
            f.initialize(kLockFileSession, kLockFileAccount);
            lockFileBatch(f);
            const auto node = f.node(kLockFileNode);
            ASSERT_TRUE(node);
            EXPECT_EQ(node->getName(), std::string(kLockFileName));
            EXPECT_EQ(f.onLoop([&f] { return f.cloud().getAccountStatus(); }), 1u);
            // The cache outlives a reset: the next start finds the tree without the service.
            f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
            f.initialize(kLockFileSession, kLockFileAccount);
            EXPECT_TRUE(f.onLoop([&f] { return f.cloud().isCacheAvailable(); }));
            EXPECT_TRUE(
                std::get<0>(f.call<bool>([](Cloud& cloud, auto done) { cloud.loadCache(done); })));
            const auto cached = f.node(kLockFileNode);
            ASSERT_TRUE(cached);
            EXPECT_EQ(cached->getName(), std::string(kLockFileName));
            loggedOut = logoutWithinCeiling(f, lockPath);
        }
        EXPECT_TRUE(loggedOut) << "the logout did not end";
        EXPECT_EQ(test::readBytes(target), targetBefore);
        // No database of the session is left under either name.
        const std::string own = cloudCacheFileOwnName(folder, kLockFileSession);
        for (const char* suffix : {"", "-journal", "-wal", "-shm", "-lock", "-removal"}) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(own + suffix))) << own + suffix;
        }
        if (c.ours) {
            EXPECT_TRUE(log.contains(spdlog::level::info,
                                     "[db][" + database + "] Removed a database left for removal"));
            EXPECT_FALSE(fs::exists(fs::symlink_status(lockPath)));
            EXPECT_FALSE(fs::exists(database));
            continue;
        }
        EXPECT_EQ(describePath(lockPath), before);
        EXPECT_TRUE(log.contains(spdlog::level::err,
                                 "[db][" + database + "] The lock file " + lockPath +
                                     " is not a plain file of this user: it is left as it is and "
                                     "this name is not used; remove " +
                                     lockPath + " to use it again"));
        EXPECT_FALSE(log.contains(spdlog::level::err, "[cloud] Error opening database."));
        for (const char* suffix : {"-journal", "-wal", "-shm", "-removal"}) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(database + suffix))) << database + suffix;
        }
        if (c.beside == kOtherRows || c.beside == kFifo) {
            // Another account's file beside the refused name is not the session's to remove,
            // and what is not a file is another program's.
            EXPECT_EQ(describePath(database), besideBefore);
            continue;
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(database)));
    }
}

}  // namespace
}  // namespace velmora::testing
