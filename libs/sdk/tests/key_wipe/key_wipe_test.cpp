// Clear keys are wiped before their memory goes back: this program watches every block it frees
// (freed_bytes_watch) for the keys a test registers.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/api_manager.h"
#include "api/session.h"
#include "cloud/cloud.h"
#include "cloud/key_wipe.h"
#include "database/encrypted_node_data.h"
#include "database/filesystem_data.h"
#include "freed_bytes_watch.h"
#include "loop/libuv_loop.h"
#include "support/temp_folder.h"
#include "support/test_signal.h"
#include "velmora/velmora_settings.h"

namespace velmora::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 32 bytes that occur nowhere else, on the stack: only what the code under test frees is seen.
std::array<std::uint8_t, 32> patternArray(std::uint8_t seed) {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed * 37 + i * 11 + 0x5a);
    }
    return bytes;
}

Bytes pattern(std::uint8_t seed) {
    const auto bytes = patternArray(seed);
    return Bytes(bytes.begin(), bytes.end());
}

KeyBytes key(std::uint8_t seed) { return KeyBytes(pattern(seed)); }

class KeyWipeTest : public ::testing::Test {
protected:
    void TearDown() override { FreedBytesWatch::reset(); }

    // Watches the key of every seed; the seeds whose key was freed unwiped.
    static std::vector<std::uint8_t> leaked(const std::vector<std::uint8_t>& seeds,
                                            const std::vector<std::size_t>& indexes) {
        std::vector<std::uint8_t> found;
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            if (FreedBytesWatch::found(indexes[i]) != 0) found.push_back(seeds[i]);
        }
        return found;
    }
    static std::vector<std::size_t> watch(const std::vector<std::uint8_t>& seeds) {
        std::vector<std::size_t> indexes;
        for (std::uint8_t seed : seeds) {
            const auto bytes = patternArray(seed);
            indexes.push_back(FreedBytesWatch::watch(bytes.data(), bytes.size()));
        }
        return indexes;
    }
};

TEST_F(KeyWipeTest, AKeyIsWipedWhicheverWayItGoes) {
    // The watch sees what a plain vector leaves behind.
    const auto plain = watch({1});
    { Bytes bytes = pattern(1); }
    EXPECT_EQ(leaked({1}, plain), std::vector<std::uint8_t>{1});

    const std::vector<std::uint8_t> seeds = {2, 3, 4, 5, 6, 7, 8};
    const auto indexes = watch(seeds);
    {
        KeyBytes cleared = key(2);
        cleared.clear();
        EXPECT_TRUE(cleared.empty());
        KeyBytes copied = key(3);
        copied = static_cast<const Bytes&>(key(4));
        KeyBytes moved = key(5);
        moved = pattern(6);
        KeyBytes destroyed = key(7);
        auto shared = std::make_shared<const KeyBytes>(key(8));
        shared.reset();
        EXPECT_TRUE(leaked(seeds, indexes).empty());
    }
    EXPECT_EQ(leaked(seeds, indexes), std::vector<std::uint8_t>{});
}

// Each named key of a session, whichever it is, is wiped when the session ends and when the
// session itself goes.
TEST_F(KeyWipeTest, EveryKeyOfASessionIsWipedWhenTheSessionEndsOrGoes) {
    const std::vector<std::pair<const char*, KeyBytes Session::*>> keys = {
        {"master key", &Session::masterKey},
        {"user private key", &Session::userPrivateKey},
        {"account private key", &Session::accountPrivateKey},
        {"link key", &Session::linkKey},
        {"account key", &Session::accountKey},
        {"account fingerprint key", &Session::accountFingerprintKey},
    };
    std::uint8_t seed = 40;
    for (const auto& [name, member] : keys) {
        for (const bool ended : {true, false}) {
            SCOPED_TRACE(std::string(name) + (ended ? ", ended" : ", destroyed"));
            const auto index = watch({seed});
            {
                Session session;
                session.kind = Session::Kind::kAccount;
                session.id = "session";
                session.*member = key(seed);
                if (ended) {
                    session.end();
                    EXPECT_TRUE((session.*member).empty());
                    EXPECT_TRUE(session.id.empty());
                    EXPECT_EQ(session.kind, Session::Kind::kNone);
                }
            }
            EXPECT_EQ(leaked({seed}, index), std::vector<std::uint8_t>{});
            ++seed;
        }
    }
}

// An API manager and its cache, on an SDK loop, without any service: sessions are installed
// and ended through the manager as the login, link login and logout requests do it.
class SessionKeysTest : public KeyWipeTest {
protected:
    void SetUp() override {
        loop.start();
        const VelmoraSettings settings(folder.path().string(), "key-wipe");
        manager = std::make_unique<ApiManager>(nullptr, &loop, &settings);
    }
    void TearDown() override {
        end();
        KeyWipeTest::TearDown();
    }
    void end() {
        if (!manager) return;
        loop.stop();
        loop.join();
        manager.reset();
    }

    // Runs `start` on the SDK loop and waits for the completion it is handed.
    void await(const std::function<void(std::function<void()>)>& start) {
        TestSignal done;
        loop.post([&] { start([&done] { done.set(); }); });
        ASSERT_TRUE(done.wait(std::chrono::seconds(60)));
    }
    void logIn(std::uint8_t first) {
        await([&](auto done) {
            manager->login("keys@example.com", "session" + std::to_string(first), key(first),
                           key(first + 1), key(first + 2), key(first + 3), key(first + 4), 7, 9, done);
        });
    }

    TempFolder folder;
    LibuvLoop loop;
    std::unique_ptr<ApiManager> manager;
};

TEST_F(SessionKeysTest, TheKeysOfASessionAreWipedWhenItIsReplacedOrEnds) {
    const std::vector<std::uint8_t> seeds = {10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 30};
    const auto indexes = watch(seeds);
    logIn(10);
    // What the cache copies for its key work: the account key (10 + 2) and the fingerprint key.
    Cloud& cloud = *manager->getCloud();
    await([&](auto done) { cloud.hashFingerprint(Bytes(32, 7), [done](auto) { done(); }); });
    await([&](auto done) {
        cloud.createRootNode(manager->getKeyMaterial5(), 7, [done](auto) { done(); });
    });
    await([&](auto done) {
        auto filesystem = std::make_shared<FilesystemData>();
        filesystem->setId(1 << 15);
        filesystem->setNodeKey(std::make_unique<Bytes>(40, 3));
        cloud.addFilesystem(filesystem, [done](bool) { done(); });
    });
    // A second session over the first, then a link session over that.
    logIn(20);
    await([&](auto done) {
        const KeyBytes linkKey = key(30);
        manager->loginLink("link", nullptr, &linkKey, done);
    });
    await([&](auto done) {
        auto node = std::make_shared<EncryptedNodeData>();
        node->setType(20);
        const Bytes childKey(40, 5);
        node->setEncryptedChildKey(childKey.data(), childKey.size());
        auto nodes = std::make_shared<Cloud::EncryptedNodeList>(1, node);
        cloud.decryptPublicNodes(nodes, manager->getLinkKey(), [done](auto) { done(); });
    });
    await([&](auto done) { manager->logout(done); });
    end();
    EXPECT_EQ(leaked(seeds, indexes), std::vector<std::uint8_t>{});
}

}  // namespace
}  // namespace velmora::test
