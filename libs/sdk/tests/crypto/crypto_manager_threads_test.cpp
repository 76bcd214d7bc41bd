#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "config/deployment_settings.h"
#include "crypto_test_support.h"
#include "database/mutable_node_data.h"
#include "loop/libuv_loop.h"
#include "support/test_signal.h"

namespace velmora {
namespace {

// With the crypto module on its own loop, every buffer the manager makes for an operation
// (counter block, nonce, salt, update key) must live until the primitive has run there, and
// results must come back on the SDK loop, never inside the call. Results equal those of the
// inline module.
class CryptoManagerThreads : public test::CryptoManagerTest {
protected:
    void SetUp() override {
        cryptoLoop_.start();
        sdkLoop_.start();
    }
    void TearDown() override {
        for (LibuvLoop* loop : {&sdkLoop_, &cryptoLoop_}) {
            loop->stop();
            loop->join();
        }
    }

    // Starts `operation` on the SDK loop and waits for its callback there.
    std::unique_ptr<CryptoBytes> onLoops(
        const std::function<void(CryptoManager&, CryptoBytesCallback)>& operation) {
        std::unique_ptr<CryptoBytes> result;
        test::TestSignal done;
        sdkLoop_.post([&] {
            auto inCall = std::make_shared<bool>(true);  // outlives the task
            operation(threaded_, [&, inCall](std::unique_ptr<CryptoBytes> bytes) {
                EXPECT_FALSE(*inCall);
                EXPECT_TRUE(sdkLoop_.isCurrentThread());
                result = std::move(bytes);
                done.set();
            });
            *inCall = false;
        });
        EXPECT_TRUE(done.wait());
        return result;
    }

    LibuvLoop cryptoLoop_;
    LibuvLoop sdkLoop_;
    CryptoppCrypto module_{&cryptoLoop_, &sdkLoop_};
    CryptoManager threaded_{&module_};
};

TEST_F(CryptoManagerThreads, ResultsArriveOnTheSdkLoopWithTheInlineValues) {
    const CryptoBytes key(32, 0x5a),
        data = test::bytesOfText("chunk of file data, 37 bytes long!!");

    auto cipher = onLoops([&](CryptoManager& m, CryptoBytesCallback cb) {
        m.encryptData(0, data.data(), data.size(), 4096, &key, cb);
    });
    EXPECT_EQ(test::hexOf(cipher), test::hexOf(bytesOf([&](CryptoBytesCallback cb) {
                  manager_.encryptData(0, data.data(), data.size(), 4096, &key, cb);
              })));

    auto blob = onLoops([&](CryptoManager& m, CryptoBytesCallback cb) {
        m.encryptMetadata(1, data.data(), data.size(), &key, cb);
    });
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(test::hexOf(bytesOf([&](CryptoBytesCallback cb) {
                  manager_.decryptMetadata(1, blob->data(), blob->size(), &key, cb);
              })),
              test::hexOf(data));

    auto hash = onLoops([&](CryptoManager& m, CryptoBytesCallback cb) {
        m.hashUpdateFile(std::make_shared<const CryptoBytes>(data), cb);
    });
    EXPECT_EQ(test::hexOf(hash), test::hexOf(bytesOf([&](CryptoBytesCallback cb) {
                  manager_.hashUpdateFile(std::make_shared<const CryptoBytes>(data), cb);
              })));

    // The derived keys travel as a pair; join them for the comparison.
    auto joinKeys = [](CryptoKeyPairCallback& out, CryptoBytesCallback cb) {
        out = [cb](std::unique_ptr<CryptoBytes> a, std::unique_ptr<CryptoBytes> b) {
            if (a && b)
                a->insert(a->end(), b->begin(), b->end());
            cb(a && b ? std::move(a) : nullptr);
        };
    };
    auto keys = onLoops([&](CryptoManager& m, CryptoBytesCallback cb) {
        CryptoKeyPairCallback pair;
        joinKeys(pair, cb);
        m.deriveUserKeys("User@Example.com", "password", pair);
    });
    auto [first, second] = pairOf([&](CryptoKeyPairCallback cb) {
        manager_.deriveUserKeys("user@example.com", "password", cb);
    });
    ASSERT_TRUE(keys && first && second);
    EXPECT_EQ(test::hexOf(*keys), test::hexOf(*first) + test::hexOf(*second));
}

// The caller may let go of the node right after the call: the manager holds it until the
// callback, and decryption writes into it on the SDK loop, never on the crypto loop.
TEST_F(CryptoManagerThreads, AttributesHoldTheirNodeUntilTheCallback) {
    const CryptoBytes key(32, 0x33);
    auto node = std::make_shared<MutableNodeData>();
    node->setType(kNodeBackup);
    node->setName("Projects");
    node->setCron("*/5 * * * *");
    node->setMaxSnapshots(4);
    auto blob = onLoops([&](CryptoManager& m, CryptoBytesCallback cb) {
        m.encryptAttributes(0, std::exchange(node, nullptr), &key, cb);
    });
    ASSERT_NE(blob, nullptr);

    auto target = std::make_shared<MutableNodeData>();
    target->setType(kNodeBackup);
    target->setKey(key.data(), key.size());
    std::weak_ptr<MutableNodeData> watched = target;
    auto checked = onLoops([&](CryptoManager& m, CryptoBytesCallback cb) {
        m.decryptAttributes(
            1, blob->data(), blob->size(), std::exchange(target, nullptr), [&, cb](bool applied) {
                auto held = watched.lock();
                const bool ok =
                    applied && held != nullptr && std::string(held->getName()) == "Projects" &&
                    std::string(held->getCron()) == "*/5 * * * *" && held->getMaxSnapshots() == 4;
                cb(ok ? std::make_unique<CryptoBytes>() : nullptr);
            });
    });
    EXPECT_NE(checked, nullptr);
}

}  // namespace
}  // namespace velmora
