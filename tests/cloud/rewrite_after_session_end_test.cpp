// A key rewrite under way when its session ends (logout or reset) ends with it: none of its
// steps runs afterwards, and nothing of it reaches the service, neither after the end nor under
// the next login.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "cloud_devices.h"
#include "crypto/crypto_module.h"
#include "support/held_answer.h"
#include "support/test_signal.h"

namespace velmora::test {
namespace {

class RewriteAfterSessionEndTest : public CloudDevicesTest {
protected:
    static constexpr std::uint64_t kNoSuchNode = 0x7fffffffffffULL;

    // Every task that `client`'s SDK, crypto and database loops held when this was called has
    // run, and so have `hops` further hand-offs between them: each hop is a round trip through
    // the crypto loop (whose callbacks keep posting order), one through the database loop (a
    // lookup of a node the cache cannot hold reads the cache file) and one through the SDK loop.
    void drain(CloudClient& client, int hops) {
        for (int i = 0; i < hops; ++i) {
            auto passed = std::make_shared<TestSignal>();
            ASSERT_TRUE(client.onLoop([&] {
                client.manager().getCryptoModule()->runWork([] {}, [passed] { passed->set(); });
            }));
            ASSERT_TRUE(passed->wait());
            client.call<std::shared_ptr<MutableNodeData>>(
                [](Cloud& c, auto done) { c.getNodeById(kNoSuchNode, done); });
            ASSERT_TRUE(client.onLoop([] {}));
        }
    }

    void logIn(CloudClient& client, const std::string& session) {
        auto loggedIn = std::make_shared<TestSignal>();
        ASSERT_TRUE(client.onLoop([&] {
            client.manager().login("owner@example.com", session, {1}, {2}, master, fingerprintKey,
                                   {}, 11, 12, [loggedIn] { loggedIn->set(); });
        }));
        ASSERT_TRUE(loggedIn->wait());
    }

    std::size_t linesWith(const std::string& part) const {
        std::size_t count = 0;
        for (const auto& line : log.lines()) {
            count += line.text.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }
};

// Clears the service's answer hook when the test ends, before what the hook uses goes.
struct RewriteHookRemoval {
    LoopbackCloudService& cloud;
    ~RewriteHookRemoval() { cloud.setAnswerHook(nullptr); }
};

TEST_F(RewriteAfterSessionEndTest, ARewriteHeldInFlightEndsWithItsSession) {
    struct Case {
        const char* name;
        bool logout;
        // The next login's session; after a reset it finds the cache file the old one kept, so
        // the old rewrite, were it to go on, would find its node's parent and be sent.
        const char* nextSession;
    };
    const Case cases[] = {{"logout", true, "session-b"}, {"reset", false, "session-a"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.setAnswerHook(nullptr);
        std::atomic<int> rewrites{0};
        RewriteHookRemoval removal{cloud};
        cloud.setAnswerHook([&rewrites](const ApiMessage& message) {
            if (message.identifier == "REKM") ++rewrites;
        });
        TempFolder data;
        auto client = std::make_unique<CloudClient>("session-a", master, fingerprintKey,
                                                    data.path().string());
        if (cloud.rootIds().empty()) seedAccount(*client);
        loadAccount(*client);
        const std::uint64_t folder =
            addFolder(*client, cloud.rootIds().at(0), std::string("rewritten-") + c.name);
        ASSERT_NE(folder, 0u);

        // The crypto loop waits, so the rewrite stops at its first encryption step.
        HeldAnswer held;
        ASSERT_TRUE(client->onLoop(
            [&] { client->manager().getCryptoModule()->runWork(held.gate(), [] {}); }));
        ASSERT_TRUE(held.waitHeld());
        log.clear();
        ASSERT_TRUE(client->onLoop([&] {
            client->manager().queueNodeRewrite(folder);
            client->manager().rewriteNodes();
        }));
        // Its fetch and the hand-offs up to the encryption run on the SDK loop alone.
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(client->onLoop([] {}));
        ASSERT_EQ(linesWith("1 nodes queued for rewrite"), 1u);
        ASSERT_EQ(linesWith("Rewritting keys for"), 0u);

        auto ended = std::make_shared<TestSignal>();
        ASSERT_TRUE(client->onLoop([&] {
            auto done = [ended] { ended->set(); };
            if (c.logout) {
                client->manager().logout(done);
            } else {
                client->manager().reset(done);
            }
        }));
        ASSERT_TRUE(ended->wait());
        logIn(*client, c.nextSession);
        if (!c.logout) {
            auto loaded = std::make_shared<TestSignal>();
            ASSERT_TRUE(client->onLoop(
                [&] { client->manager().loadCache([loaded](bool) { loaded->set(); }); }));
            ASSERT_TRUE(loaded->wait());
        }
        log.clear();
        held.release();
        // Far more hand-offs than the rewrite has left; then a listing through the request
        // channel, which goes behind anything the rewrite would have queued there.
        drain(*client, 16);
        loadAccount(*client);

        EXPECT_EQ(rewrites.load(), 0);
        // None of the rewrite's own steps ran after the session ended.
        for (const char* part : {"Rewritting keys for", "There isn't any node to rewrite",
                                 "Unable to rewrite any node", "Encryption of node"}) {
            EXPECT_EQ(linesWith(part), 0u) << part;
        }
        client.reset();
    }
}

}  // namespace
}  // namespace velmora::test
