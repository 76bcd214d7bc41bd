// A device that starts on a cache file it cannot use as it is (one it may only read, one in a
// folder it may not write, another user's, a damaged or cut one, another account's) still ends
// with the account's whole tree through GET_CHILDREN, asks for events only as changes come,
// and, where the folder lets it, leaves a fresh file of its own that the next start uses. The
// device runs as an ordinary user for its files: root would ignore every permission.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>

#include "cloud/cache_file_name.h"
#include "cloud_devices.h"
#include "support/command_output.h"
#include "support/temp_folder.h"

namespace velmora::test {
namespace {

constexpr std::uint32_t kDeviceUser = 65534;  // nobody

// The threads a client starts while this lives act for files as the device user: threads take
// the file user of the thread that starts them. Without root the test is an ordinary user.
class AsDeviceUser {
public:
    AsDeviceUser() {
        if (::geteuid() == 0) {
            ::setfsgid(kDeviceUser);
            ::setfsuid(kDeviceUser);
        }
    }
    ~AsDeviceUser() {
        if (::geteuid() == 0) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }
    AsDeviceUser(const AsDeviceUser&) = delete;
    AsDeviceUser& operator=(const AsDeviceUser&) = delete;
};

std::string cacheSql(const std::string& file, const std::string& query) {
    std::string out = commandOutput("sqlite3 '" + file + "' \"" + query + "\" 2>&1");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    std::replace(out.begin(), out.end(), '\n', ';');
    return out;
}

class CloudCacheStatesTest : public CloudDevicesTest {
protected:
    void SetUp() override {
        CloudDevicesTest::SetUp();
        // The device user reads the service's certificate authority.
        ::chmod(std::filesystem::path(cloud.service.caFile()).parent_path().c_str(), 0755);
    }
    void TearDown() override {
        cloud.setAnswerHook(nullptr);
        CloudDevicesTest::TearDown();
    }

    // Starts the device as it starts after a restart: its cache when it has one, else the
    // whole account.
    void start(CloudClient& device) {
        bool loaded = false;
        TestSignal done;
        device.onLoop([&] {
            device.manager().loadCache([&](bool ok) {
                loaded = ok;
                done.set();
            });
        });
        ASSERT_TRUE(done.wait(std::chrono::seconds(60)));
        if (!loaded) loadAccount(device);
    }

    // Counts the events requests of `session`'s batches into `count` until the test ends.
    void countEventsRequests(const std::string& session, std::atomic<int>& count) {
        cloud.setAnswerHook([session, &count](const ApiMessage& message) {
            if (message.identifier == "GEEM" && queryValue(message.query, "s") == session) {
                ++count;
            }
        });
    }

    // The names GET_CHILDREN gives under `parent`, sorted.
    std::vector<std::string> listed(CloudClient& device, std::uint64_t parent) {
        auto action = run(device, ActionType::GET_CHILDREN, [&](auto& x) { x.setNodeId3(parent); });
        EXPECT_TRUE(action->getError().isSuccess()) << action->getErrorName();
        std::vector<std::string> names;
        if (action->getNodes()) {
            for (const auto& node : *action->getNodes()) names.push_back(node->getName());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(CloudCacheStatesTest, EveryCacheFileStateEndsWithTheWholeTreeAndNoStorm) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        // Turns the device's closed cache file into the state.
        std::function<void(const std::string& folder, const std::string& file)> make;
        bool fresh;  // a fresh file of the device replaces it
        bool needsRoot = false;
        // The file is another session's: it stays as it is, and the device keeps a file of its
        // own under its longer name.
        bool anothersFile = false;
    };
    const Case cases[] = {
        {"read-only file",
         [](const std::string& folder, const std::string& file) {
             ::chmod(file.c_str(), 0444);
             ::chmod(folder.c_str(), 0555);
         },
         false},
        {"read-only folder",
         [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0555); },
         false},
        {"another owner",
         [](const std::string&, const std::string& file) {
             ::chown(file.c_str(), kDeviceUser - 1, kDeviceUser - 1);
             ::chmod(file.c_str(), 0644);
         },
         true, true},
        {"damaged header",
         [](const std::string&, const std::string& file) {
             std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
             stream.write(std::string(100, '#').data(), 100);
         },
         true},
        {"truncated",
         [](const std::string&, const std::string& file) {
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
         },
         true},
        {"another account's file",
         [](const std::string&, const std::string& file) {
             // The other account is caught up far ahead, with a drive of its own.
             cacheSql(file, "UPDATE owner SET account = 99; "
                            "UPDATE account SET id = 99, status = 100000; "
                            "INSERT INTO nodes (id, type, parent, name, depth) "
                            "VALUES (990000, 0, 0, 'Cloud Drive', 0); "
                            "INSERT INTO nodes (id, type, parent, name, depth) "
                            "VALUES (990001, 21, 990000, 'not this account', 1);");
         },
         true, false, true},
    };
    CloudClient a("session-a", master, fingerprintKey);
    seedAccount(a);
    loadAccount(a);
    const std::uint64_t drive = cloud.rootIds().at(0);
    std::set<std::string> names;
    auto addOne = [&](const std::string& name) {
        ASSERT_NE(addFolder(a, drive, name), 0u);
        names.insert(name);
    };
    addOne("before");
    std::atomic<int> eventsAsked{0};
    countEventsRequests("session-b", eventsAsked);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            std::cout << "[ SKIPPED  ] " << c.name << ": another owner's file needs root\n";
            continue;
        }
        TempFolder base;
        ::chmod(base.path().c_str(), 0755);
        const std::string folder = base.file("data");
        std::filesystem::create_directory(folder);
        if (root) ::chown(folder.c_str(), kDeviceUser, kDeviceUser);
        std::string file;
        {
            // The device's earlier run left its file, as a process that ends leaves it.
            std::unique_ptr<CloudClient> earlier;
            {
                AsDeviceUser user;
                earlier = std::make_unique<CloudClient>("session-b", master, fingerprintKey, folder);
            }
            loadAccount(*earlier);
            ASSERT_TRUE(caughtUp(*earlier));
            file = earlier->cacheFile();
        }
        ASSERT_EQ(cacheSql(file, "SELECT count(*) FROM account"), "1");
        c.make(folder, file);
        const std::string before = cacheSql(file, "SELECT id FROM nodes ORDER BY id");
        addOne(std::string("while away ") + c.name);

        eventsAsked = 0;
        std::unique_ptr<CloudClient> b;
        {
            AsDeviceUser user;
            b = std::make_unique<CloudClient>("session-b", master, fingerprintKey, folder);
        }
        start(*b);
        ASSERT_TRUE(caughtUp(*b)) << statusOf(*b) << " of " << cloud.accountStatus();
        for (int i = 0; i < 3; ++i) {
            addOne(std::string("after start ") + std::to_string(i) + " " + c.name);
            ASSERT_TRUE(caughtUp(*b)) << statusOf(*b) << " of " << cloud.accountStatus();
        }
        EXPECT_EQ(listed(*b, drive), std::vector<std::string>(names.begin(), names.end()));
        // The start, the first events and one batch per change, with room for a poll that
        // crossed a change; a device that re-asked on every failing commit sends many more.
        EXPECT_LE(eventsAsked.load(), 10) << "events requests";
        b.reset();

        if (c.anothersFile) {
            EXPECT_EQ(cacheSql(file, "SELECT id FROM nodes ORDER BY id"), before);
            EXPECT_EQ(cacheSql(file, "SELECT id, status FROM account"), "99|100000");
            file = cloudCacheFileOwnName(folder, "session-b");
        }
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        if (c.fresh) {
            EXPECT_EQ(info.st_mode & 0777, 0600);
            if (root) EXPECT_EQ(info.st_uid, kDeviceUser);
            EXPECT_EQ(cacheSql(file, "SELECT id, status FROM account"),
                      "12|" + std::to_string(cloud.accountStatus()));
            EXPECT_EQ(cacheSql(file, "SELECT count(*) FROM nodes WHERE id >= 990000"), "0");
            // The next start resumes from the fresh file.
            std::unique_ptr<CloudClient> again;
            {
                AsDeviceUser user;
                again = std::make_unique<CloudClient>("session-b", master, fingerprintKey, folder);
            }
            EXPECT_TRUE(again->eventually([&] { return again->cloud().isCacheAvailable(); }));
            start(*again);
            EXPECT_EQ(listed(*again, drive), std::vector<std::string>(names.begin(), names.end()));
        } else {
            EXPECT_EQ(cacheSql(file, "SELECT id FROM nodes ORDER BY id"), before);
        }
        ::chmod(folder.c_str(), 0755);
    }
}

// A file that stops taking writes while the device runs (here every write is refused by the
// file itself) must not hide what the device cannot store there, nor keep a status that the
// next start would trust: the device goes on in memory with the whole tree, asks again only
// after a growing wait, and every later start ends with the whole tree too.
TEST_F(CloudCacheStatesTest, AFileThatStopsTakingWritesHidesNothingAndIsNeverTrusted) {
    CloudClient a("session-a", master, fingerprintKey);
    seedAccount(a);
    loadAccount(a);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t deep = addFolder(a, drive, "deep");
    ASSERT_NE(deep, 0u);
    ASSERT_NE(addFolder(a, deep, "inner 0"), 0u);
    TempFolder folder;
    std::string file;
    std::atomic<int> eventsAsked{0};
    countEventsRequests("session-b", eventsAsked);
    const std::string refuse =
        ".timeout 30000\n"
        "CREATE TRIGGER refuse_nodes_in BEFORE INSERT ON nodes BEGIN SELECT RAISE(ABORT, 'full'); END;\n"
        "CREATE TRIGGER refuse_nodes_out BEFORE DELETE ON nodes BEGIN SELECT RAISE(ABORT, 'full'); END;\n"
        "CREATE TRIGGER refuse_account_in BEFORE INSERT ON account BEGIN SELECT RAISE(ABORT, 'full'); END;\n"
        "CREATE TRIGGER refuse_account_out BEFORE DELETE ON account BEGIN SELECT RAISE(ABORT, 'full'); END;\n";
    std::vector<std::string> inner{"inner 0"};
    std::vector<std::string> top{"deep"};
    {
        CloudClient b("session-b", master, fingerprintKey, folder.path().string());
        file = b.cacheFile();
        loadAccount(b);
        ASSERT_TRUE(caughtUp(b));
        ASSERT_EQ(listed(b, deep), inner);
        {
            std::ofstream script(folder.file("refuse.sql"));
            script << refuse;
        }
        commandOutput("sqlite3 '" + file + "' < '" + folder.file("refuse.sql") + "' 2>&1");
        ASSERT_EQ(cacheSql(file, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "4");
        eventsAsked = 0;
        for (int i = 1; i <= 4; ++i) {
            inner.push_back("inner " + std::to_string(i));
            ASSERT_NE(addFolder(a, deep, inner.back()), 0u);
        }
        top.push_back("top");
        ASSERT_NE(addFolder(a, drive, "top"), 0u);
        std::sort(top.begin(), top.end());
        ASSERT_TRUE(caughtUp(b)) << statusOf(b) << " of " << cloud.accountStatus();
        EXPECT_EQ(listed(b, deep), inner);
        EXPECT_EQ(listed(b, drive), top);
        EXPECT_TRUE(loggedPart(spdlog::level::err, "Error commiting cloud state"));
        // Five changes, one full copy of the account, and asks that wait longer each time.
        EXPECT_LE(eventsAsked.load(), 12) << "events requests";
    }
    // The file still refuses every write: whatever status it kept, the next start ends with
    // the whole tree, and so does one after the file takes writes again.
    for (const char* round : {"still refusing", "writable again"}) {
        SCOPED_TRACE(round);
        if (std::string(round) == "writable again") {
            cacheSql(file, "DROP TRIGGER refuse_nodes_in; DROP TRIGGER refuse_nodes_out; "
                           "DROP TRIGGER refuse_account_in; DROP TRIGGER refuse_account_out;");
        }
        inner.push_back(std::string("inner ") + round);
        ASSERT_NE(addFolder(a, deep, inner.back()), 0u);
        std::sort(inner.begin(), inner.end());
        CloudClient b("session-b", master, fingerprintKey, folder.path().string());
        start(b);
        ASSERT_TRUE(caughtUp(b)) << statusOf(b) << " of " << cloud.accountStatus();
        EXPECT_EQ(listed(b, deep), inner);
        EXPECT_EQ(listed(b, drive), top);
    }
    EXPECT_EQ(cacheSql(file, "SELECT status FROM account"), std::to_string(cloud.accountStatus()));
}

}  // namespace
}  // namespace velmora::test
