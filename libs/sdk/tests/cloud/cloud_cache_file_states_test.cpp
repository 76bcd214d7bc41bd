// Cache files a session cannot use as they are: one it may only read, one in a folder it may
// not write, one of another user, a damaged one, a cut one. Each is either
// replaced by a fresh, empty file the session can write, or, where none can be made, left
// untouched while the session runs in memory; none of them is ever read as the account's tree.
// Permissions are checked as an ordinary user: the database loop acts as nobody when the tests
// run as root.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>

#include "support/command_output.h"
#include "support/log_capture.h"
#include "tree_fixture.h"

namespace velmora::testing {
namespace {

constexpr std::uint64_t kStatesAccount = 77;
constexpr std::uint32_t kStatesNobody = 65534;
constexpr char kStatesSession[] = "StAtEsAb-rest";

void statesBatch(CloudFixture& fixture, std::uint64_t status,
               const std::vector<std::shared_ptr<MutableNodeData>>& nodes) {
    fixture.onLoop([&] {
        fixture.cloud().beginTransaction();
        return 0;
    });
    for (const auto& node : nodes) {
        fixture.store(node);
    }
    fixture.call<>([status](Cloud& cloud, auto done) {
        cloud.endTransaction(status, [done] { done(); });
    });
}

void statesOverwrite(const std::string& file, std::size_t offset, const std::string& bytes) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(CloudCacheFileStates, AFileThatCannotServeIsReplacedWhereItCanBeAndNeverRead) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        // Turns the account's cache file (closed, in its folder) into the state.
        std::function<void(const std::string& folder, const std::string& file)> make;
        bool replaced;  // a fresh, empty file is made; otherwise the file stays as it was
        const char* logged;
        bool needsRoot = false;
        // Left as it is, the session works with a file under its own name.
        bool ownNameServes = false;
    };
    const Case cases[] = {
        {"read-only file in a read-only folder",
         [](const std::string& folder, const std::string& file) {
             ::chmod(file.c_str(), 0444);
             ::chmod(folder.c_str(), 0555);
         },
         false, "[db][{}] Error opening database: the file can only be read"},
        {"writable file in a read-only folder",
         [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0555); },
         false, "[db][{}] Error opening database for writing: attempt to write a readonly database (8)"},
        {"another user's readable file",
         [](const std::string&, const std::string& file) {
             ::chown(file.c_str(), kStatesNobody - 1, kStatesNobody - 1);
             ::chmod(file.c_str(), 0644);
         },
         true, "[cloud] Discarding the cache file {}: it cannot be written", true},
        // Whose it is cannot be told: it is neither read nor removed, and the session keeps a
        // file under its own name.
        {"another user's private file",
         [](const std::string&, const std::string& file) {
             ::chown(file.c_str(), kStatesNobody - 1, kStatesNobody - 1);
         },
         false, "[cloud] The cache file {} cannot be read: it is left as it is", true, true},
        {"damaged header",
         [](const std::string&, const std::string& file) { statesOverwrite(file, 0, std::string(100, 'x')); },
         true, "[cloud] Discarding the cache file {}: it is damaged"},
        {"cut to half its size",
         [](const std::string&, const std::string& file) {
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
         },
         true, "[cloud] Discarding the cache file {}: it is damaged"},
        {"damaged account pages",
         [](const std::string&, const std::string& file) {
             const std::string page = cacheFileSql(
                 file, "SELECT rootpage FROM sqlite_master WHERE name = 'account'");
             statesOverwrite(file, (std::stoul(page) - 1) * 4096, std::string(4096, '\xA5'));
         },
         true, "[cloud] Discarding the cache file {}: its account cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            std::cout << "[ SKIPPED  ] " << c.name << ": making another user's file needs root\n";
            continue;
        }
        test::TempFolder base;
        ::chmod(base.path().c_str(), 0755);
        const std::string folder = base.file("data");
        std::filesystem::create_directory(folder);
        const std::string file = folder + "/cloud-v27-" + std::string(kStatesSession).substr(0, 8);
        {
            CloudFixture writer(true, folder);
            writer.initialize(kStatesSession, kStatesAccount);
            statesBatch(writer, 40,
                      {makeNode(1, 0, kNodeCloudDrive, "", 1 << FilesystemData::kRootShift),
                       makeNode(100, 1, kNodeFolder, "kept", 1 << FilesystemData::kRootShift)});
            writer.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
        }
        if (root) {
            ::chown(folder.c_str(), kStatesNobody, kStatesNobody);
            ::chown(file.c_str(), kStatesNobody, kStatesNobody);
            // Its lock file is that user's too, as the user's own session would have made it.
            ::chown((file + "-lock").c_str(), kStatesNobody, kStatesNobody);
        }
        c.make(folder, file);
        const std::string before = cacheFileSql(file, "SELECT id, parent FROM nodes ORDER BY id");

        test::LogCapture log;
        CloudFixture f(true, folder);
        f.databaseLoopAs(kStatesNobody);
        f.initialize(kStatesSession, kStatesAccount);
        EXPECT_TRUE(log.contains(spdlog::level::err, fmt::format(fmt::runtime(c.logged), file)) ||
                    log.contains(spdlog::level::warn, fmt::format(fmt::runtime(c.logged), file)))
            << c.logged;
        // Never the cached tree: the account comes whole from the service.
        EXPECT_FALSE(f.onLoop([&] { return f.cloud().isCacheAvailable(); }));
        EXPECT_EQ(f.onLoop([&] { return f.cloud().getAccountStatus(); }), 0u);
        EXPECT_EQ(f.node(100), nullptr);
        // Whatever the file, the session keeps its tree and commits its batches.
        statesBatch(f, 41,
                  {makeNode(1, 0, kNodeCloudDrive, "", 1 << FilesystemData::kRootShift),
                   makeNode(200, 1, kNodeFolder, "new", 1 << FilesystemData::kRootShift)});
        auto children = f.children(1);
        ASSERT_TRUE(children);
        ASSERT_EQ(children->size(), 1u);
        EXPECT_EQ(children->front()->getId(), 200u);
        EXPECT_FALSE(log.contains(spdlog::level::err, "Error commiting cloud state 41"));
        f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });

        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        if (c.replaced) {
            EXPECT_TRUE(log.contains(spdlog::level::debug, "[cloud] Database correctly opened"));
            EXPECT_EQ(info.st_mode & 0777, 0600);
            if (root) {
                EXPECT_EQ(info.st_uid, kStatesNobody);
            }
            EXPECT_EQ(cacheFileSql(file, "SELECT id, status FROM account"),
                      std::to_string(kStatesAccount) + "|41");
            EXPECT_EQ(cacheFileSql(file, "SELECT id, parent FROM nodes ORDER BY id"), "1|0;200|1");
        } else {
            if (c.ownNameServes) {
                EXPECT_EQ(cacheFileSql(cloudCacheFileOwnName(folder, kStatesSession),
                                       "SELECT id, status FROM account"),
                          std::to_string(kStatesAccount) + "|41");
            } else {
                EXPECT_TRUE(log.contains(spdlog::level::err, "[cloud] Error opening database."));
            }
            EXPECT_EQ(cacheFileSql(file, "SELECT id, parent FROM nodes ORDER BY id"), before);
            EXPECT_EQ(cacheFileSql(file, "SELECT id, status FROM account"),
                      std::to_string(kStatesAccount) + "|40");
        }
        ::chmod(folder.c_str(), 0755);
    }
}

// A file of this account opens as it is: only a file that cannot serve is replaced.
TEST(CloudCacheFileStates, TheAccountsOwnFileIsKept) {
    test::TempFolder base;
    // Before the fixture, so that it outlives the loops that log into it.
    test::LogCapture log;
    CloudFixture writer(true, base.path().string());
    writer.initialize(kStatesSession, kStatesAccount);
    statesBatch(writer, 9, {makeNode(1, 0, kNodeCloudDrive, "", 1 << FilesystemData::kRootShift)});
    writer.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
    log.clear();
    writer.initialize(kStatesSession, kStatesAccount);
    EXPECT_TRUE(writer.onLoop([&] { return writer.cloud().isCacheAvailable(); }));
    EXPECT_EQ(writer.onLoop([&] { return writer.cloud().getAccountStatus(); }), 9u);
    EXPECT_FALSE(log.contains(spdlog::level::warn, "[cloud] Discarding the cache file"));
}

}  // namespace
}  // namespace velmora::testing
