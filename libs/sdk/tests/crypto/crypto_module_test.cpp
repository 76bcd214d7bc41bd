/*
 * Tests where CryptoModule runs work and delivers results: with a work task manager each primitive
 * runs there, with a result task manager callbacks are posted there, and when either is null that
 * step happens in the calling or working thread. ThreadNotingSha wraps the real SHA primitive and
 * records the thread of each sha512 call, so moduleNotingThreads builds a module whose work
 * placement can be checked. The CryptoLoops fixture runs two LibuvLoops standing for the crypto
 * and SDK loops; holdCryptoLoop blocks the crypto loop so a test can tell whether an operation ran
 * on the SDK loop instead, and waitForDrain ensures no posted task still uses a test's stack
 * signals. Other tests compare CryptoppCrypto results delivered through the loops with
 * InlineCrypto results and cover random bytes, xorBytes and lifecycle logging.
 */
#include "crypto/crypto_module.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/cryptopp_aes_crypto.h"
#include "crypto/cryptopp_aes_crypto_extra.h"
#include "crypto/cryptopp_crypto.h"
#include "crypto/cryptopp_ecdsa_crypto.h"
#include "crypto/os_random_number_generator.h"
#include "crypto/cryptopp_rsa_crypto.h"
#include "crypto/cryptopp_sha_hash.h"
#include "inline_crypto.h"
#include "loop/libuv_loop.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "support/test_signal.h"

namespace velmora {
namespace {

using test::hexOf;
using Bytes = std::vector<uint8_t>;
using ThreadIds = std::vector<std::thread::id>;

// The real SHA primitive, noting the thread each digest is computed on.
class ThreadNotingSha final : public ShaHash {
public:
    // The list is shared so the test can still read it after the module owning this primitive has
    // been reset.
    explicit ThreadNotingSha(std::shared_ptr<ThreadIds> threads) : threads_(std::move(threads)) {}

    // sha256, sha384 and pbkdf2Sha512 forward without recording, so the list counts sha512 calls
    // only.
    void sha256(CryptoModule& module, const uint8_t* data, size_t size, CryptoBytesCallback callback) override {
        sha_.sha256(module, data, size, std::move(callback));
    }
    void sha384(CryptoModule& module, const uint8_t* data, size_t size, CryptoBytesCallback callback) override {
        sha_.sha384(module, data, size, std::move(callback));
    }
    void sha512(CryptoModule& module, const uint8_t* data, size_t size, CryptoBytesCallback callback) override {
        // The id is taken before forwarding, so it names the thread the module chose for the work.
        threads_->push_back(std::this_thread::get_id());  // only ever one work thread at a time
        sha_.sha512(module, data, size, std::move(callback));
    }
    void pbkdf2Sha512(CryptoModule& module, const uint8_t* password, size_t passwordSize,
                      const uint8_t* salt, size_t saltSize, uint32_t iterations,
                      CryptoBytesCallback callback) override {
        sha_.pbkdf2Sha512(module, password, passwordSize, salt, saltSize, iterations, std::move(callback));
    }

private:
    // Shared with the fixture's workThreads_, which the tests compare against loop thread ids.
    std::shared_ptr<ThreadIds> threads_;
    CryptoppShaHash sha_;
};

// Every primitive but SHA is the real Crypto++ one; work or result may be null to test each
// fallback.
std::unique_ptr<CryptoModule> moduleNotingThreads(std::shared_ptr<ThreadIds> threads,
                                                  TaskManager* work, TaskManager* result) {
    return std::make_unique<CryptoModule>(
        std::make_unique<OsRandomNumberGenerator>(), std::make_unique<CryptoppAesCrypto>(),
        std::make_unique<CryptoppAesCryptoExtra>(), std::make_unique<CryptoppRsaCrypto>(),
        std::make_unique<ThreadNotingSha>(std::move(threads)), std::make_unique<CryptoppEcdsaCrypto>(),
        work, result);
}

// The digest every sha512 of kAbc in these tests is compared against.
const std::string kAbcSha512 =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
const Bytes kAbc = {'a', 'b', 'c'};

// Two running loops standing for the crypto loop and the SDK loop.
class CryptoLoops : public ::testing::Test {
protected:
    void SetUp() override {
        cryptoLoop_.start();
        sdkLoop_.start();
    }
    void TearDown() override {
        module_.reset();  // never happens in the system before the loops are joined; here no task is pending
        // Each loop is stopped and joined in turn; the module is already gone, so no task can
        // reach it.
        for (Loop* loop : {static_cast<Loop*>(&cryptoLoop_), static_cast<Loop*>(&sdkLoop_)}) {
            loop->stop();
            loop->join();
        }
    }

    // Keeps the crypto loop busy until `release` is set; true once it is held.
    bool holdCryptoLoop(test::TestSignal& release) {
        // The task touches held only before blocking, so this frame may return once held is set;
        // release must outlive the task, which waits on it.
        test::TestSignal held;
        cryptoLoop_.post([&] {
            held.set();
            release.wait();
        });
        return held.wait();
    }
    // Returns once every task posted to either loop before the call has run, so that a test's
    // signals outlive the tasks that use them.
    void waitForDrain() {
        // The crypto loop is drained first, so anything its tasks post to the SDK loop is queued
        // ahead of the SDK marker.
        for (Loop* loop : {static_cast<Loop*>(&cryptoLoop_), static_cast<Loop*>(&sdkLoop_)}) {
            test::TestSignal drained;
            loop->post([&] { drained.set(); });
            ASSERT_TRUE(drained.wait());
        }
    }

    LibuvLoop cryptoLoop_;
    LibuvLoop sdkLoop_;
    // Filled by ThreadNotingSha with the thread of each sha512 call.
    std::shared_ptr<ThreadIds> workThreads_ = std::make_shared<ThreadIds>();
    // Built per test so each can choose its task managers; TearDown destroys it before stopping
    // the loops.
    std::unique_ptr<CryptoModule> module_;
};

TEST_F(CryptoLoops, WorkRunsOnTheCryptoLoopAndCallbacksOnTheSdkLoopInOrder) {
    module_ = moduleNotingThreads(workThreads_, &cryptoLoop_, &sdkLoop_);
    // Inputs of i*1000 bytes filled with i, so the first is empty and every digest differs in
    // input size.
    constexpr int kCount = 20;
    std::vector<Bytes> inputs;
    for (int i = 0; i < kCount; ++i) inputs.push_back(Bytes(static_cast<size_t>(i * 1000), static_cast<uint8_t>(i)));
    std::vector<int> order;
    ThreadIds callbackThreads;
    test::TestSignal done;
    for (int i = 0; i < kCount; ++i) {
        // i is captured by value; order and callbackThreads are only touched from the SDK loop
        // thread.
        module_->sha512(inputs[i].data(), inputs[i].size(), [&, i](std::unique_ptr<CryptoBytes> digest) {
            EXPECT_TRUE(digest && digest->size() == 64);
            order.push_back(i);
            callbackThreads.push_back(std::this_thread::get_id());
            // Only the last callback signals; if callbacks ran out of order, the order check below
            // would fail.
            if (i == kCount - 1) done.set();
        });
    }
    ASSERT_TRUE(done.wait());
    std::vector<int> expected;
    for (int i = 0; i < kCount; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
    // Every digest must have been computed on the crypto loop's thread.
    EXPECT_EQ(*workThreads_, ThreadIds(kCount, cryptoLoop_.getThreadId()));
    EXPECT_EQ(callbackThreads, ThreadIds(kCount, sdkLoop_.getThreadId()));
}

TEST_F(CryptoLoops, WorkRunsInOrderWithThePrimitivesAndItsEndFollowsOnTheSdkLoop) {
    module_ = moduleNotingThreads(workThreads_, &cryptoLoop_, &sdkLoop_);
    std::vector<std::string> worked;  // on the crypto loop only
    std::vector<std::string> ended;   // on the SDK loop only
    ThreadIds endThreads;
    test::TestSignal done;
    auto digest = [&](const char* name) {
        module_->sha512(kAbc.data(), kAbc.size(), [&, name](std::unique_ptr<CryptoBytes>) {
            ended.push_back(name);
            endThreads.push_back(std::this_thread::get_id());
        });
    };
    // One digest is queued before the work and one after, to place the work between them on both
    // loops.
    digest("sha 1");
    // runWork queues a plain task on the crypto loop behind earlier primitives; its second
    // function then runs on the SDK loop in call order.
    module_->runWork(
        [&] {
            // The digest asked for first has been computed; the one asked for later has not.
            worked.push_back("work after " + std::to_string(workThreads_->size()) + " digest");
            // The work records its own thread too, which brings the list to three entries.
            workThreads_->push_back(std::this_thread::get_id());
        },
        [&] {
            ended.push_back("work");
            endThreads.push_back(std::this_thread::get_id());
        });
    digest("sha 2");
    // An empty work whose end sets done; it trails everything queued before it on both loops, so
    // all earlier ends have run.
    module_->runWork([] {}, [&] { done.set(); });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(worked, std::vector<std::string>{"work after 1 digest"});
    // Two digests plus the work's own entry, all on the crypto loop.
    EXPECT_EQ(*workThreads_, ThreadIds(3, cryptoLoop_.getThreadId()));
    EXPECT_EQ(ended, (std::vector<std::string>{"sha 1", "work", "sha 2"}));
    EXPECT_EQ(endThreads, ThreadIds(3, sdkLoop_.getThreadId()));
}

TEST_F(CryptoLoops, WithoutResultTaskManagerTheCallbackFollowsOnTheCryptoLoop) {
    // With no result task manager the callback runs on the crypto loop right after the primitive.
    module_ = moduleNotingThreads(workThreads_, &cryptoLoop_, nullptr);
    std::thread::id callbackThread;
    std::string digest;
    test::TestSignal done;
    module_->sha512(kAbc.data(), kAbc.size(), [&](std::unique_ptr<CryptoBytes> result) {
        callbackThread = std::this_thread::get_id();
        digest = hexOf(*result);
        done.set();
    });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(digest, kAbcSha512);
    EXPECT_EQ(callbackThread, cryptoLoop_.getThreadId());
    EXPECT_EQ(*workThreads_, ThreadIds{cryptoLoop_.getThreadId()});
}

TEST_F(CryptoLoops, WithoutWorkTaskManagerThePrimitiveRunsInTheCaller) {
    // With no work task manager the primitive runs synchronously in the test thread; the callback
    // is still posted to the SDK loop.
    module_ = moduleNotingThreads(workThreads_, nullptr, &sdkLoop_);
    std::thread::id callbackThread;
    test::TestSignal done;
    module_->sha512(kAbc.data(), kAbc.size(), [&](std::unique_ptr<CryptoBytes>) {
        callbackThread = std::this_thread::get_id();
        done.set();
    });
    // The digest was computed before the call returned; the callback is posted.
    EXPECT_EQ(*workThreads_, ThreadIds{std::this_thread::get_id()});
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(callbackThread, sdkLoop_.getThreadId());
}

TEST(CryptoModule, WithoutTaskManagersEverythingRunsBeforeTheCallReturns) {
    auto threads = std::make_shared<ThreadIds>();
    auto module = moduleNotingThreads(threads, nullptr, nullptr);
    std::string digest;
    // With no task managers the callback has run before sha512 returns, so digest is set without
    // waiting.
    module->sha512(kAbc.data(), kAbc.size(), [&](std::unique_ptr<CryptoBytes> result) { digest = hexOf(*result); });
    EXPECT_EQ(digest, kAbcSha512);
    EXPECT_EQ(*threads, ThreadIds{std::this_thread::get_id()});
}

TEST_F(CryptoLoops, EveryOperationDeliversThroughTheLoops) {
    // InlineCrypto runs operations without loops; here it makes the ECDSA key pair up front and,
    // later, reference results.
    CryptoppCrypto module(&cryptoLoop_, &sdkLoop_);
    test::InlineCrypto direct;
    CryptoppEcdsaCrypto ecdsa;
    // .first serves below as the verifying key and .second as the signing key.
    auto ecdsaKeys = direct.keyPair([&](CryptoModule& m, CryptoKeyPairCallback cb) {
        ecdsa.ecdsa384GenerateKeys(m, std::move(cb));
    });
    ASSERT_TRUE(ecdsaKeys.first && ecdsaKeys.second);

    const Bytes key(32, 0x42);
    const Bytes kek(32, 0x24);
    // A 16-byte CTR counter block and a 12-byte GCM nonce; 32-byte keys mean AES-256.
    const Bytes counter(16, 0);
    const Bytes iv(12, 7);
    const Bytes data(100, 0x99);

    // Runs one module operation and waits for its callback on the SDK loop.
    auto await = [&](auto start) {
        // Waits for the callback before returning, so the captured result and done stay valid;
        // also checks delivery on the SDK loop.
        std::unique_ptr<CryptoBytes> result;
        test::TestSignal done;
        start([&](std::unique_ptr<CryptoBytes> delivered) {
            EXPECT_TRUE(sdkLoop_.isCurrentThread());
            result = std::move(delivered);
            done.set();
        });
        EXPECT_TRUE(done.wait());
        return result;
    };
    // The same as await for operations that report a bool.
    auto awaitBool = [&](auto start) {
        bool result = false;
        test::TestSignal done;
        start([&](bool delivered) {
            EXPECT_TRUE(sdkLoop_.isCurrentThread());
            result = delivered;
            done.set();
        });
        EXPECT_TRUE(done.wait());
        return result;
    };

    // Null data of size 0 gives a non-null, empty result rather than null.
    auto empty = await([&](auto cb) { module.aesCtrEncrypt(nullptr, 0, counter.data(), key.data(), cb); });
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto ctr = await([&](auto cb) { module.aesCtrEncrypt(data.data(), data.size(), counter.data(), key.data(), cb); });
    ASSERT_TRUE(ctr);
    auto ctrBack = await([&](auto cb) { module.aesCtrDecrypt(ctr->data(), ctr->size(), counter.data(), key.data(), cb); });
    ASSERT_TRUE(ctrBack);
    EXPECT_EQ(*ctrBack, data);

    auto sealed = await([&](auto cb) { module.aesGcmEncrypt(data.data(), data.size(), iv.data(), key.data(), cb); });
    ASSERT_TRUE(sealed);
    // GCM output is the ciphertext plus a 16-byte tag: 100 bytes become 116.
    EXPECT_EQ(sealed->size(), data.size() + 16);
    auto opened = await([&](auto cb) { module.aesGcmDecrypt(sealed->data(), sealed->size(), iv.data(), key.data(), cb); });
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, data);
    (*sealed)[0] ^= 1;
    // After one ciphertext bit was flipped the tag check fails and decryption gives null.
    EXPECT_EQ(await([&](auto cb) { module.aesGcmDecrypt(sealed->data(), sealed->size(), iv.data(), key.data(), cb); }),
              nullptr);

    auto wrapped = await([&](auto cb) { module.wrapKey(key.data(), kek.data(), cb); });
    ASSERT_TRUE(wrapped);
    // Wrapping a 32-byte key adds 8 bytes, as AES key wrap does, giving 40.
    EXPECT_EQ(wrapped->size(), 40u);
    auto unwrapped = await([&](auto cb) { module.unwrapKey(wrapped->data(), kek.data(), cb); });
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(*unwrapped, key);
    // Unwrapping with the wrong key-encryption key fails the integrity check and gives null.
    EXPECT_EQ(await([&](auto cb) { module.unwrapKey(wrapped->data(), key.data(), cb); }), nullptr);

    auto signature = await([&](auto cb) {
        module.ecdsaSign(data.data(), data.size(), ecdsaKeys.second->data(), ecdsaKeys.second->size(), cb);
    });
    ASSERT_TRUE(signature);
    // A P-384 signature is r and s at 48 bytes each.
    EXPECT_EQ(signature->size(), 96u);
    EXPECT_TRUE(awaitBool([&](auto cb) {
        module.ecdsaVerify(data.data(), data.size(), ecdsaKeys.first->data(), ecdsaKeys.first->size(),
                           signature->data(), signature->size(), cb);
    }));
    // A signature cut to 95 bytes must verify false.
    EXPECT_FALSE(awaitBool([&](auto cb) {
        module.ecdsaVerify(data.data(), data.size(), ecdsaKeys.first->data(), ecdsaKeys.first->size(),
                           signature->data(), 95, cb);
    }));

    const Bytes password = {'p', 'w'};
    const Bytes salt = {'s'};
    // Five iterations keep the test fast; the 64-byte output matches SHA-512's size.
    auto derived = await([&](auto cb) { module.pbkdf2(password.data(), password.size(), salt.data(), salt.size(), 5, cb); });
    ASSERT_TRUE(derived);
    EXPECT_EQ(derived->size(), 64u);
    auto digest = await([&](auto cb) { module.sha512(kAbc.data(), kAbc.size(), cb); });
    ASSERT_TRUE(digest);
    EXPECT_EQ(hexOf(*digest), kAbcSha512);

    std::unique_ptr<CryptoBytes> publicKey;
    std::unique_ptr<CryptoBytes> privateKey;
    test::TestSignal generated;
    // Key generation delivers both halves in one callback, also on the SDK loop.
    module.generateRsaKey([&](std::unique_ptr<CryptoBytes> first, std::unique_ptr<CryptoBytes> second) {
        EXPECT_TRUE(sdkLoop_.isCurrentThread());
        publicKey = std::move(first);
        privateKey = std::move(second);
        generated.set();
    });
    // RSA key generation can be slow, hence the longer wait than the default.
    ASSERT_TRUE(generated.wait(std::chrono::seconds(60)));
    ASSERT_TRUE(publicKey && privateKey);
    EXPECT_LT(publicKey->size(), privateKey->size());  // the public key comes first
    const Bytes secret(32, 5);
    auto rsaCipher = await([&](auto cb) {
        module.rsaEncrypt(secret.data(), secret.size(), publicKey->data(), publicKey->size(), cb);
    });
    ASSERT_TRUE(rsaCipher);
    // 384 bytes of ciphertext matches a 3072-bit modulus.
    EXPECT_EQ(rsaCipher->size(), 384u);
    auto rsaPlain = await([&](auto cb) {
        module.rsaDecrypt(rsaCipher->data(), rsaCipher->size(), privateKey->data(), privateKey->size(), cb);
    });
    ASSERT_TRUE(rsaPlain);
    EXPECT_EQ(*rsaPlain, secret);
    // A 383-byte ciphertext makes rsaDecrypt deliver an empty buffer, not null, unlike the GCM and
    // unwrap failures above.
    auto rsaEmpty = await([&](auto cb) {
        module.rsaDecrypt(rsaCipher->data(), 383, privateKey->data(), privateKey->size(), cb);
    });
    ASSERT_TRUE(rsaEmpty);
    EXPECT_TRUE(rsaEmpty->empty());
}

// Where a callback ran relative to a marker task posted to the SDK loop right after the call:
// a primitive run on the SDK loop's thread has posted its callback before the marker; one sent
// to the (held) crypto loop cannot have.
struct Placement {
    // Names the case in the trace output.
    const char* name;
    std::function<void(CryptoModule&, CryptoBytesCallback)> start;
    // Expected placement: true when the operation should run on the SDK loop's thread.
    bool onSdkLoop;
};

TEST_F(CryptoLoops, SmallAesOperationsAskedOnTheSdkLoopRunThereWithTheSameResults) {
    CryptoppCrypto module(&cryptoLoop_, &sdkLoop_);
    test::InlineCrypto direct;
    const Bytes key(32, 0x42);
    const Bytes kek(32, 0x24);
    const Bytes counter(16, 3);
    const Bytes iv(12, 7);
    const Bytes attributes(300, 0x99);
    // Data of exactly kResultLoopLimit bytes should still stay on the SDK loop; one byte more
    // should go to the crypto loop.
    const Bytes largest(CryptoModule::kResultLoopLimit, 0x5a);
    const Bytes tooLarge(CryptoModule::kResultLoopLimit + 1, 0x5a);
    // Made inline beforehand so the unwrap and decrypt cases get valid input.
    const Bytes wrapped = *direct.bytes([&](CryptoModule& m, CryptoBytesCallback cb) {
        m.wrapKey(key.data(), kek.data(), std::move(cb));
    });
    const Bytes sealed = *direct.bytes([&](CryptoModule& m, CryptoBytesCallback cb) {
        m.aesGcmEncrypt(attributes.data(), attributes.size(), iv.data(), key.data(), std::move(cb));
    });
    // Each call copies the data into a fresh buffer, because the in-place operation takes
    // ownership of it and c.start runs twice per case.
    auto inPlace = [&](const Bytes& data) {
        return [&](CryptoModule& m, CryptoBytesCallback cb) {
            m.aesCtrInPlace(std::make_unique<CryptoBytes>(data), counter.data(), key.data(), std::move(cb));
        };
    };
    const std::vector<Placement> cases = {
        {"wrap", [&](CryptoModule& m, CryptoBytesCallback cb) { m.wrapKey(key.data(), kek.data(), std::move(cb)); }, true},
        {"unwrap", [&](CryptoModule& m, CryptoBytesCallback cb) { m.unwrapKey(wrapped.data(), kek.data(), std::move(cb)); }, true},
        {"gcm encrypt", [&](CryptoModule& m, CryptoBytesCallback cb) {
             m.aesGcmEncrypt(attributes.data(), attributes.size(), iv.data(), key.data(), std::move(cb));
         }, true},
        {"gcm decrypt", [&](CryptoModule& m, CryptoBytesCallback cb) {
             m.aesGcmDecrypt(sealed.data(), sealed.size(), iv.data(), key.data(), std::move(cb));
         }, true},
        {"ctr encrypt", [&](CryptoModule& m, CryptoBytesCallback cb) {
             m.aesCtrEncrypt(attributes.data(), attributes.size(), counter.data(), key.data(), std::move(cb));
         }, true},
        {"ctr in place at the limit", inPlace(largest), true},
        {"ctr in place past the limit", inPlace(tooLarge), false},
        {"sha512", [&](CryptoModule& m, CryptoBytesCallback cb) { m.sha512(kAbc.data(), kAbc.size(), std::move(cb)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> order;
        std::unique_ptr<CryptoBytes> result;
        test::TestSignal release;
        test::TestSignal done;
        // While the crypto loop is held, nothing sent there can finish before the marker releases
        // it.
        ASSERT_TRUE(holdCryptoLoop(release));
        sdkLoop_.post([&] {
            c.start(module, [&](std::unique_ptr<CryptoBytes> delivered) {
                EXPECT_TRUE(sdkLoop_.isCurrentThread());
                order.push_back("callback");
                result = std::move(delivered);
                done.set();
            });
            // The marker is posted in the same task, right after the call, so its place shows
            // whether the callback was already queued.
            sdkLoop_.post([&] {
                order.push_back("marker");
                release.set();
            });
        });
        ASSERT_TRUE(done.wait());
        ASSERT_TRUE(release.wait());
        // Lets the held task and every posted task finish before this iteration's signals go out
        // of scope.
        waitForDrain();
        EXPECT_EQ(order, c.onSdkLoop ? (std::vector<std::string>{"callback", "marker"})
                                     : (std::vector<std::string>{"marker", "callback"}));
        ASSERT_TRUE(result);
        // The same case run through InlineCrypto must give the same bytes.
        EXPECT_EQ(*result, *direct.bytes(c.start));
    }
}

// Callbacks keep the order of their calls: a small operation asked behind work still waiting on
// the crypto loop waits behind it.
TEST_F(CryptoLoops, ASmallOperationAskedBehindWorkOnTheCryptoLoopKeepsItsOrder) {
    CryptoppCrypto module(&cryptoLoop_, &sdkLoop_);
    const Bytes key(32, 0x42);
    const Bytes kek(32, 0x24);
    std::vector<std::string> order;
    test::TestSignal release;
    test::TestSignal done;
    // Holds the crypto loop so the sha512 below stays queued there.
    ASSERT_TRUE(holdCryptoLoop(release));
    sdkLoop_.post([&] {
        // sha512 is sent to the held crypto loop; wrapKey, though small, must not overtake it.
        module.sha512(kAbc.data(), kAbc.size(), [&](std::unique_ptr<CryptoBytes>) { order.push_back("sha512"); });
        module.wrapKey(key.data(), kek.data(), [&](std::unique_ptr<CryptoBytes>) {
            order.push_back("wrap");
            done.set();
        });
        // Released only after both calls, so both were asked while sha512 was still waiting.
        sdkLoop_.post([&] { release.set(); });
    });
    ASSERT_TRUE(done.wait());
    waitForDrain();
    EXPECT_EQ(order, (std::vector<std::string>{"sha512", "wrap"}));
}

TEST(CryptoModule, RandomBytesAndXor) {
    // Null task managers make every operation run inline.
    CryptoppCrypto module(nullptr, nullptr);
    Bytes first(32, 0);
    Bytes second(32, 0);
    module.generateRandomBytes(first.data(), first.size());
    module.generateRandomBytes(second.data(), second.size());
    // Two 32-byte draws from the OS generator are expected to differ.
    EXPECT_NE(first, second);

    const Bytes a(32, 0x0F);
    Bytes b(20, 0xFF);
    b[3] = 0x0F;
    // The result has the shorter input's length: 32 and 20 bytes give 20; 0x0F^0xFF is 0xF0 and at
    // index 3 0x0F^0x0F is 0.
    auto x = CryptoModule::xorBytes(a, b);
    ASSERT_TRUE(x);
    Bytes expected(20, 0xF0);
    expected[3] = 0;
    EXPECT_EQ(*x, expected);
    // Swapping the operands gives the same bytes.
    EXPECT_EQ(*CryptoModule::xorBytes(b, a), expected);
    // An empty operand gives a non-null, empty result.
    auto empty = CryptoModule::xorBytes(a, Bytes{});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(CryptoModule, LogsItsLifeUnderItsOperationNames) {
    test::LogCapture log;
    {
        // Constructing the module logs from the AES primitive's constructor; leaving the scope
        // destroys the module.
        CryptoppCrypto module(nullptr, nullptr);
        EXPECT_TRUE(log.contains(spdlog::level::info, "Initializing Crypto++ AES crypto",
                                 "velmora::CryptoppAesCrypto::CryptoppAesCrypto"));
    }
    // The destructor's log line is checked after the scope closes.
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Deleting CryptoModule",
                             "velmora::CryptoModule::~CryptoModule"));
}

}  // namespace
}  // namespace velmora
