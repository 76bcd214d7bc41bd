#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backup_manager.h"
#include "cloud_fixture.h"
#include "support/test_signal.h"
#include "velmora/node_data.h"

namespace velmora::testing {
namespace {

constexpr std::uint64_t kTeardownAccount = 77;
constexpr std::uint64_t kTeardownBackupsRoot = 2;

// An owner ends an object on the SDK loop while one of its callbacks is still on its way from
// another loop (or posted on this one). The callback must find the object gone and do nothing:
// under AddressSanitizer, one that reaches the freed object fails the test.
struct InFlightCase {
    const char* name;
    bool withDatabase;
    // The loop that holds the answer back until the object has gone; null for an answer that
    // is posted on the SDK loop itself.
    LibuvLoop& (CloudFixture::*held)();
    // Brings the cache to the state the case needs (on the test thread).
    std::function<void(CloudFixture&)> prepare;
    // On the SDK loop: starts the work, whose caller callback is `heard`, and returns what ends
    // the object.
    std::function<std::function<void()>(CloudFixture&, std::function<void()> heard)> start;
};

void openSession(CloudFixture& fixture) {
    fixture.call<>([](Cloud& cloud, auto done) {
        cloud.initialize(Bytes(32, 1), Bytes(32, 4), {}, {}, "teardown-session",
                         kTeardownAccount, [done] { done(); });
    });
}

// A backups root with one device under it, as the scheduler finds them.
void storeDevice(CloudFixture& fixture) {
    openSession(fixture);
    auto root = makeNode(kTeardownBackupsRoot, 0, kNodeBackups, "",
                         kTeardownBackupsRoot << FilesystemData::kRootShift);
    ASSERT_NE(fixture.store(root), nullptr);
    auto device = makeNode(3, kTeardownBackupsRoot, kNodeDevice, "laptop",
                           kTeardownBackupsRoot << FilesystemData::kRootShift);
    ASSERT_NE(fixture.store(device), nullptr);
}

std::function<void()> endingCloud(CloudFixture& fixture) {
    return [&fixture] { fixture.endCloud(); };
}

const std::vector<InFlightCase>& inFlightCases() {
    static const std::vector<InFlightCase> cases = {
        {"cache: a session installed without a file (answer posted on its own loop)", false,
         nullptr, nullptr,
         [](CloudFixture& fixture, std::function<void()> heard) {
             fixture.cloud().initialize({1}, {2}, {}, {}, "memory-session", kTeardownAccount,
                                        heard);
             return endingCloud(fixture);
         }},
        {"cache: a fingerprint hashed on the crypto loop", false, &CloudFixture::cryptoLoop,
         openSession,
         [](CloudFixture& fixture, std::function<void()> heard) {
             fixture.cloud().hashFingerprint(Bytes(32, 7), [heard](auto) { heard(); });
             return endingCloud(fixture);
         }},
        {"cache: a node encrypted (a posted step, then the crypto loop)", false,
         &CloudFixture::cryptoLoop, openSession,
         [](CloudFixture& fixture, std::function<void()> heard) {
             auto node = makeNode(40, 0, kNodeFolder, "folder", 0);
             fixture.cloud().encryptPublicNode(node, Bytes(32, 5), [heard](auto) { heard(); });
             return endingCloud(fixture);
         }},
        {"cache: its file opening on the database loop", true, &CloudFixture::databaseLoop,
         nullptr,
         [](CloudFixture& fixture, std::function<void()> heard) {
             fixture.cloud().initialize({1}, {2}, {}, {}, "file-session", kTeardownAccount,
                                        heard);
             return endingCloud(fixture);
         }},
        {"backup scheduler: the devices read from the cache", true,
         &CloudFixture::databaseLoop, storeDevice,
         [](CloudFixture& fixture, std::function<void()> heard) {
             auto scheduler =
                 std::make_shared<BackupManager>(&fixture.cloud(), &fixture.sdkLoop(), nullptr, nullptr);
             scheduler->initialize({});
             scheduler->getNextSnapshotsForAccount([heard](auto, auto) { heard(); });
             return std::function<void()>([scheduler]() mutable { scheduler.reset(); });
         }},
    };
    return cases;
}

TEST(CallbackInFlight, AnObjectEndedWhileItsAnswerIsUnderWayIsNeitherTouchedNorHeardFrom) {
    for (const auto& c : inFlightCases()) {
        SCOPED_TRACE(c.name);
        CloudFixture fixture(c.withDatabase);
        if (c.prepare) c.prepare(fixture);
        test::TestSignal release;
        LibuvLoop* held = c.held ? &(fixture.*c.held)() : nullptr;
        if (held) held->post([&release] { release.wait(); });
        auto heard = std::make_shared<std::atomic<bool>>(false);
        fixture.onLoop([&] {
            auto end = c.start(fixture, [heard] { *heard = true; });
            end();
            return 0;
        });
        release.set();
        if (held) {
            // The held loop answers in order: once this task has come back, every answer it
            // had queued has been posted to the SDK loop ahead of it.
            test::TestSignal flushed;
            held->post([&] { fixture.sdkLoop().post([&flushed] { flushed.set(); }); });
            ASSERT_TRUE(flushed.wait());
        }
        fixture.onLoop([] { return 0; });
        EXPECT_FALSE(*heard);
    }
}

}  // namespace
}  // namespace velmora::testing
