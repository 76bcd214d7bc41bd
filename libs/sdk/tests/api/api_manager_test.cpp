/*
 * Checks ApiManager behaviour that needs no API traffic: the user agent, the host's allocator
 * bounds, copying of settings, client and action ids, a private second manager, connectivity
 * events, external changes, session state across login, link login, logout and reset, the
 * node-rewrite queue, cache loading and speed limits. Each test builds managers through
 * makeManager, drives them on the SDK loop with onLoop, and checks getters, the dispatcher's
 * recorded events or lines in the captured log. The fixture deletes every manager only after the
 * loop has stopped and joined.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "api_manager_fixture.h"
#include "event/event_receiver.h"
#include "http/user_agent.h"
#include "loop/teardown_thread.h"
#include "platform/system_version.h"
#include "support/c_library_allocator.h"
#include "velmora/mutable_action_data.h"

namespace velmora::test {
namespace {

using spdlog::level::debug;
using spdlog::level::info;

TEST_F(ApiManagerTest, UserAgentStartsWithTheApplicationTag) {
    VelmoraSettings tagged("", "com.velmora.updater/1080300");
    VelmoraSettings untagged;
    const SystemVersion system = getSystemVersion();
    // The manager must build the same string as buildUserAgent does for its tag and the system
    // version.
    EXPECT_EQ(makeManager(&tagged).getUserAgent(),
              buildUserAgent("com.velmora.updater/1080300", system));
    EXPECT_EQ(makeManager(&tagged).getUserAgent().rfind("com.velmora.updater/1080300 VelmoraSDK/2.0.0 (849564bf) ", 0), 0u);
    EXPECT_EQ(makeManager(&untagged).getUserAgent().rfind("VelmoraSDK/2.0.0 (849564bf) ", 0), 0u);
    // No settings behaves like an empty application tag.
    EXPECT_EQ(makeManager(nullptr).getUserAgent(), buildUserAgent("", system));
    // Building a manager logs its version line at info level.
    EXPECT_TRUE(log.contains(info, "Initializing VELMORA SDK version 2.0.0 (849564bf - RelWithDebInfo)"));
}

// The library is a guest in its host's process: the bounds the host gave the C library's
// allocator hold while managers come and go (a folder-link download makes one of its own).
TEST_F(ApiManagerTest, TheHostsAllocatorBoundsHoldWithAManager) {
    // mallopt and mallinfo2 tune and report the C library's allocator, which sanitizer builds do
    // not use.
    if (!test::kCLibraryAllocator) GTEST_SKIP() << "the sanitizers' allocators take the place of the C library's";
    // 8 << 20 = 8,388,608 bytes (8 MiB).
    constexpr std::size_t kBlock = std::size_t{8} << 20;
    struct Case {
        const char* what;
        int mappedFrom;  // the host's M_MMAP_THRESHOLD
        int keptTop;     // the host's M_TRIM_THRESHOLD
    };
    const Case cases[] = {
        // A host that wants its large blocks mapped apart: the block is.
        {"small mapping bound", 128 * 1024, 128 * 1024},
        // A host that keeps freed memory at the top of its heap for reuse: the block stays there.
        {"large kept top", 64 << 20, 64 << 20},
    };
    for (const Case& c : cases) {
        // mallopt returns 1 on success.
        ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, c.mappedFrom), 1);
        ASSERT_EQ(mallopt(M_TRIM_THRESHOLD, c.keptTop), 1);
        // Built after the bounds are set, so the checks below show that creating a manager left
        // them in force.
        makeManager();
        // hblkhd is the number of bytes held in separately mapped blocks.
        const std::size_t mappedBefore = mallinfo2().hblkhd;
        void* block = std::malloc(kBlock);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, kBlock);
        const std::size_t mappedWith = mallinfo2().hblkhd;
        std::free(block);
        const std::size_t keptTop = mallinfo2().keepcost;
        // First case: 128 KiB <= 8 MiB, so the block must be mapped apart and hblkhd grows by at
        // least 8 MiB. Second case: 64 MiB > 8 MiB, so the block comes from the heap, hblkhd stays
        // put, and after free the trim bound of 64 MiB keeps at least 8 MiB releasable at the top
        // (keepcost).
        if (static_cast<std::size_t>(c.mappedFrom) <= kBlock) {
            EXPECT_GE(mappedWith, mappedBefore + kBlock) << c.what;
        } else {
            EXPECT_EQ(mappedWith, mappedBefore) << c.what;
            EXPECT_GE(keptTop, kBlock) << c.what;
        }
    }
}

TEST_F(ApiManagerTest, SettingsAreCopied) {
    VelmoraSettings settings("/data", "tag/1");
    ApiManager& manager = makeManager(&settings);
    // Changing the caller's settings after construction must not reach the manager, which holds
    // its own copy.
    settings.setApplicationTag("changed");
    EXPECT_EQ(manager.getSettings().getDataFolder(), "/data");
    EXPECT_EQ(manager.getSettings().getApplicationTag(), "tag/1");
    EXPECT_EQ(makeManager().getSettings().getApplicationTag(), "");
}

TEST_F(ApiManagerTest, ClientIdsAreRandom48BitNumbersShiftedBy8) {
    const std::uint64_t first = makeManager().getClientId();
    const std::uint64_t second = makeManager().getClientId();
    // Two managers drawing the same id is what this check can catch of the randomness.
    EXPECT_NE(first, second);
    for (std::uint64_t id : {first, second}) {
        std::uint8_t bytes[8];
        std::memcpy(bytes, &id, sizeof(bytes));
        // In memory order the first and last bytes must be zero, leaving 48 bits in the six bytes
        // between; on a little-endian machine that is a 48-bit value shifted left by 8.
        EXPECT_EQ(bytes[0], 0) << std::hex << id;
        EXPECT_EQ(bytes[7], 0) << std::hex << id;
        EXPECT_NE(id, 0u);
    }
}

TEST_F(ApiManagerTest, PrivateSecondManagerFromTheFirstOnesSettings) {
    VelmoraSettings settings("/data", "com.velmora.tests/2");
    ApiManager& first = makeManager(&settings);
    // As a link download does with it: built on the SDK loop with a loop of its own, and ended
    // on the first one's teardown thread, off every loop, once that loop has been joined there.
    LibuvLoop linkLoop;
    // Held by pointer so the teardown thread can delete it off every loop.
    std::unique_ptr<ApiManager> second;
    onLoop([&] {
        linkLoop.start();
        // The second manager is given a pointer to the first one's settings, so it reads the same
        // data folder and user agent.
        second = std::make_unique<ApiManager>(&dispatcher, &linkLoop, &first.getSettings());
        second->getHttp()->setConnectTimeout(test::kLoopbackConnectTimeout);
        // Gives the second manager work posted to its own loop before it is ended.
        linkLoop.post([&] { second->executeAction(std::make_shared<MutableActionData>(ActionType::TEST)); });
    });
    EXPECT_EQ(second->getSettings().getDataFolder(), "/data");
    EXPECT_EQ(second->getUserAgent(), first.getUserAgent());
    // It still draws its own client id.
    EXPECT_NE(second->getClientId(), first.getClientId());
    TestSignal ended;
    onLoop([&] {
        first.getTeardownThread()->run([&] {
            // The link loop is stopped and joined before the manager is deleted, so nothing on
            // that loop still uses it.
            linkLoop.stop();
            linkLoop.join();
            second.reset();
            ended.set();
        });
    });
    // Generous: the teardown reads this test's stack.
    ASSERT_TRUE(ended.wait(std::chrono::minutes(5)));
    auto action = std::make_shared<MutableActionData>(ActionType::TEST);
    // The first manager still executes actions after the second has been ended.
    onLoop([&] { first.executeAction(action); });
    EXPECT_GT(action->getId(), 0);
}

// Action ids come from a counter shared by all managers: first, second and first again get n, n+1
// and n+2.
TEST_F(ApiManagerTest, ActionIdsContinueAcrossManagers) {
    ApiManager& first = makeManager();
    ApiManager& second = makeManager();
    std::vector<std::int32_t> ids;
    onLoop([&] {
        for (ApiManager* manager : {&first, &second, &first}) {
            auto action = std::make_shared<MutableActionData>(ActionType::TEST);
            manager->executeAction(action);
            ids.push_back(action->getId());
        }
    });
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_GT(ids[0], 0);
    EXPECT_EQ(ids[1], ids[0] + 1);
    EXPECT_EQ(ids[2], ids[0] + 2);
}

// Eight retries without any HTTP status are enough to report the connection lost, and a -1 status
// is ignored. The first 200 finish reports recovery, and the second reports nothing. A finish with
// status 0 counts only as 5 retries, too few to report a loss again.
TEST_F(ApiManagerTest, ConnectivityChangesAreReportedOnce) {
    ApiManager& manager = makeManager();
    onLoop([&] {
        HttpRequest request;
        for (std::int32_t retries = 1; retries <= 8; ++retries) {
            manager.onHttpRequestRetry(&request, retries, 0);  // no HTTP status at all
        }
        manager.onHttpRequestRetry(&request, 9, -1);  // negative statuses change nothing
        request.status = 200;
        manager.onHttpRequestFinished(&request);
        manager.onHttpRequestFinished(&request);
        request.status = 0;
        manager.onHttpRequestFinished(&request);  // counts as 5 retries: not lost
    });
    const auto events = dispatcher.events();
    // Exactly two events, a loss (0) then a recovery (1); a repeated report would add a third.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]->getType(), kEventConnectivityChanged);
    EXPECT_EQ(events[0]->getConnectivity(), 0);
    EXPECT_EQ(events[1]->getType(), kEventConnectivityChanged);
    EXPECT_EQ(events[1]->getConnectivity(), 1);
    std::size_t lost = 0;
    std::size_t recovered = 0;
    // Each message must appear exactly once, at info level.
    for (const auto& line : log.lines()) {
        lost += line.text == "Connectivity lost" && line.level == info;
        recovered += line.text == "Connectivity recovered" && line.level == info;
    }
    EXPECT_EQ(lost, 1u);
    EXPECT_EQ(recovered, 1u);
}

// Reception is enabled only when the state goes from zero to non-zero. The state 0 call enables
// nothing; 7 enables once; 8 leaves the count at 1. Reset brings the state back to 0, so 9 enables
// again, making 2.
TEST_F(ApiManagerTest, ExternalChangesAreEnabledOnlyWhenTheStateLeavesZero) {
    ApiManager& manager = makeManager();
    const std::string enabling = "Enabling the reception of external changes";
    auto enabledCount = [&] {
        std::size_t count = 0;
        for (const auto& line : log.lines()) {
            count += line.text == enabling && line.level == debug;
        }
        return count;
    };
    onLoop([&] { manager.setAccountState(0, ""); });
    EXPECT_EQ(enabledCount(), 0u);
    onLoop([&] { manager.setAccountState(7, "https://events.invalid/poll"); });
    EXPECT_EQ(enabledCount(), 1u);
    EXPECT_EQ(manager.getAccountState(), 7u);
    // The link passed with the state is handed to the event receiver.
    EXPECT_EQ(manager.getEventReceiver()->getLink(), "https://events.invalid/poll");
    onLoop([&] { manager.setAccountState(8, ""); });
    EXPECT_EQ(enabledCount(), 1u);
    onLoop([&] { manager.reset([] {}); });
    onLoop([&] { manager.setAccountState(9, ""); });
    EXPECT_EQ(enabledCount(), 2u);
}

// Logs `manager` in as user 11 of account 12 with key materials 1 to 6 holding their number.
void logIn(ApiManagerTest& test, ApiManager& manager) {
    TestSignal loggedIn;
    // A free function taking the fixture, since onLoop is public and the login must run on the SDK
    // loop.
    test.onLoop([&] {
        manager.login("user@example.com", "session-id", {1}, {2}, {5}, {6}, {3}, 11, 12,
                      [&] { loggedIn.set(); });
    });
    ASSERT_TRUE(loggedIn.wait());
}

TEST_F(ApiManagerTest, LoginInstallsTheSessionAndLinkLoginReplacesIt) {
    ApiManager& manager = makeManager();
    logIn(*this, manager);
    onLoop([&] {
        EXPECT_EQ(manager.getSession(), "session-id");
        EXPECT_EQ(manager.getEmail(), "user@example.com");
        EXPECT_EQ(manager.getUserId(), 11u);
        EXPECT_EQ(manager.getAccountId(), 12u);
        EXPECT_EQ(manager.getKeyMaterial1(), ApiManager::KeyMaterial{1});
        EXPECT_EQ(manager.getKeyMaterial2(), ApiManager::KeyMaterial{2});
        EXPECT_EQ(manager.getKeyMaterial5(), ApiManager::KeyMaterial{5});
        // The event receiver's query is built from the session as "s=<session>".
        EXPECT_EQ(manager.getEventReceiver()->getQuery(), "s=session-id");
    });

    TestSignal linked;
    const ApiManager::KeyMaterial linkKey{9, 9};
    // A link login with one key replaces the session, clears email, ids and key materials 1 and 2,
    // and installs the key as material 5.
    onLoop([&] { manager.loginLink("link-id", &linkKey, nullptr, [&] { linked.set(); }); });
    ASSERT_TRUE(linked.wait());
    onLoop([&] {
        EXPECT_EQ(manager.getSession(), "link-id");
        EXPECT_EQ(manager.getEmail(), "");
        EXPECT_EQ(manager.getUserId(), 0u);
        EXPECT_EQ(manager.getAccountId(), 0u);
        EXPECT_TRUE(manager.getKeyMaterial1().empty());
        EXPECT_TRUE(manager.getKeyMaterial2().empty());
        EXPECT_EQ(manager.getKeyMaterial5(), linkKey);
    });
}

// Logout and reset both clear the session and state. Only logout logs "Logging out", and the two
// handle the cloud cache differently.
TEST_F(ApiManagerTest, LogoutAndResetClearTheSession) {
    struct Case {
        bool logout;
        const char* cacheLine;
        bool logsLoggingOut;
    };
    const Case cases[] = {{true, "[cloud] Removing cloud cache", true},
                          {false, "[cloud] Resetting cloud cache", false}};
    for (const Case& c : cases) {
        log.clear();
        ApiManager& manager = makeManager();
        logIn(*this, manager);
        TestSignal done;
        onLoop([&] {
            // A non-zero state and a queued node, set before ending, so the checks can see both
            // cleared.
            manager.setAccountState(4, "");
            manager.queueNodeRewrite(1);
            auto finish = [&] { done.set(); };
            if (c.logout) {
                manager.logout(finish);
            } else {
                manager.reset(finish);
            }
        });
        ASSERT_TRUE(done.wait());
        onLoop([&] {
            EXPECT_EQ(manager.getSession(), "");
            EXPECT_EQ(manager.getEmail(), "");
            EXPECT_EQ(manager.getUserId(), 0u);
            EXPECT_EQ(manager.getAccountState(), 0u);
            EXPECT_TRUE(manager.getKeyMaterial1().empty());
            EXPECT_TRUE(manager.getKeyMaterial2().empty());
            EXPECT_TRUE(manager.getKeyMaterial5().empty());
            // Logout and reset leave the account id (a link login clears it).
            EXPECT_EQ(manager.getAccountId(), 12u);
            // The rewrite queue went with the session.
            manager.rewriteNodes();
        });
        EXPECT_EQ(log.contains(debug, "[mngr] Logging out"), c.logsLoggingOut);
        EXPECT_TRUE(log.contains(debug, c.cacheLine)) << c.cacheLine;
        EXPECT_TRUE(log.contains(debug, "[trman] Resetting transfer manager"));
        EXPECT_TRUE(log.contains(debug, "[evtr] Stopping event receiver"));
        // Had the queue survived, the rewriteNodes call above would have logged this line.
        EXPECT_FALSE(log.contains(debug, "1 nodes queued for rewrite"));
    }
}

TEST_F(ApiManagerTest, RewriteOfUnknownNodes) {
    ApiManager& manager = makeManager();
    onLoop([&] { manager.rewriteNodes(); });
    // An empty round on the loop lets any work that rewriteNodes posted run before the log is
    // read.
    onLoop([] {});
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text.find("rewrite"), std::string::npos) << line.text;
    }
    onLoop([&] {
        manager.queueNodeRewrite(3);
        manager.queueNodeRewrite(1);
        manager.queueNodeRewrite(3);
        manager.queueNodeRewrite(2);
        // Queued 3, 1, 3, 2, then 2 removed: the duplicate 3 counts once, leaving 2 nodes.
        manager.dequeueNodeRewrite(2);
        manager.rewriteNodes();
    });
    EXPECT_TRUE(log.contains(debug, "2 nodes queued for rewrite"));
    // These nodes are unknown to the manager; this message is checked with eventually() because it
    // may be logged after the call returns.
    EXPECT_TRUE(eventually([&] { return log.contains(debug, "There isn't any node to rewrite"); }));
}

TEST_F(ApiManagerTest, LoadCacheWithoutCacheReportsFalse) {
    ApiManager& manager = makeManager();
    TestSignal done;
    bool loaded = true;
    onLoop([&] {
        manager.loadCache([&](bool result) {
            loaded = result;
            done.set();
        });
    });
    ASSERT_TRUE(done.wait());
    // Without a cache the callback reports false; loaded starts true so a missing false is
    // noticed.
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(log.contains(debug, "[mngr] Loading account cache"));
    EXPECT_TRUE(log.contains(debug, "[mngr] No account cache available"));
}

TEST_F(ApiManagerTest, SpeedLimitsInKilobytes) {
    ApiManager& manager = makeManager();
    onLoop([&] {
        EXPECT_TRUE(manager.setTransferSpeedLimit(1, 512));
        // Limits are given in kilobytes of 1000 bytes: 512 becomes 512,000 bytes. Direction 1 sets
        // the download limit.
        EXPECT_EQ(manager.getHttp()->getDownloadSpeedLimit(), 512000u);
        EXPECT_EQ(manager.getTransferSpeedLimit(1), 512);
        EXPECT_EQ(manager.getTransferSpeedLimit(0), 0);

        // Beyond what 32 bits can hold in bytes.
        EXPECT_TRUE(manager.setTransferSpeedLimit(0, 3000000));
        // Direction 0 is the upload limit: 3,000,000 KB is 3,000,000,000 bytes, above a signed
        // 32-bit int's 2,147,483,647.
        EXPECT_EQ(manager.getHttp()->getUploadSpeedLimit(), 3000000000u);
        EXPECT_EQ(manager.getTransferSpeedLimit(0), 3000000);

        // A negative limit is refused and the previous one stays.
        EXPECT_FALSE(manager.setTransferSpeedLimit(1, -1));
        EXPECT_EQ(manager.getTransferSpeedLimit(1), 512);
        // Direction 2 is accepted but reads back as 0 and leaves the download limit untouched.
        EXPECT_TRUE(manager.setTransferSpeedLimit(2, 100));
        EXPECT_EQ(manager.getTransferSpeedLimit(2), 0);
        EXPECT_EQ(manager.getTransferSpeedLimit(1), 512);
    });
}

}  // namespace
}  // namespace velmora::test
