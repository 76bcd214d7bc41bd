/*
 * A test client that drives an ApiManager on a libuv loop of its own from the test thread. Work is
 * posted with onLoop and waited for with a TestSignal. Results come back through the listener
 * overrides, which record finished requests, event types and per-action notes under mutex_ and
 * wake changed_. send and execute block on changed_ until their own record appears. The crypto
 * helpers collect callback results in the same way through bytesOf.
 */
#include "account_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "http/http_module.h"
#include "support/loopback_https_service.h"
#include "support/test_signal.h"
#include "velmora/event_data.h"

namespace velmora::test {
namespace {
// Every wait in this file uses this bound, so a lost callback fails the test instead of hanging
// it.
constexpr auto kLimit = std::chrono::seconds(60);
}  // namespace

AccountClient::AccountClient() {
    loop_.start();
    // The settings name this client's own temporary folder, so each client gets its own cache.
    const VelmoraSettings settings(folder_.path().string(), "account-test");
    manager_ = std::make_unique<ApiManager>(this, &loop_, &settings);
    manager_->getHttp()->setConnectTimeout(kLoopbackConnectTimeout);
}

AccountClient::~AccountClient() {
    // The loop is stopped and joined before the manager is destroyed, so no posted task can still
    // reach the manager.
    loop_.stop();
    loop_.join();
    manager_.reset();
}

void AccountClient::onLoop(const std::function<void()>& body) {
    TestSignal done;
    // body and done are captured by reference; the wait below keeps them in scope while the loop
    // runs the task.
    loop_.post([&] {
        body();
        done.set();
    });
    // An ASSERT in a void helper ends only this helper, not the calling test.
    ASSERT_TRUE(done.wait(kLimit));
}

void AccountClient::send(std::shared_ptr<NetworkRequest> request) {
    // This client is passed as the request's listener, so finished() records the request when it
    // completes.
    onLoop([&] { manager_->sendRequest(request, this); });
    std::unique_lock lock(mutex_);
    // The predicate compares the exact shared_ptr, so an earlier finished request of the same type
    // does not satisfy it. The predicate form of wait_for also catches a finish that was recorded
    // before the lock was taken.
    ASSERT_TRUE(changed_.wait_for(lock, kLimit, [&] {
        return std::find(finished_.begin(), finished_.end(), request) != finished_.end();
    })) << request->getTypeName();
}

std::vector<std::string> AccountClient::execute(std::shared_ptr<MutableActionData> action) {
    onLoop([&] { manager_->executeAction(action); });
    std::unique_lock lock(mutex_);
    // operator[] creates the entry if no note has arrived yet. A std::map reference stays valid
    // while other actions add entries.
    const auto& heard = heard_[action.get()];
    // A timeout is only an EXPECT, so the notes heard so far are still returned and compared by
    // the caller.
    EXPECT_TRUE(changed_.wait_for(lock, kLimit, [&] { return !heard.empty() && heard.back() == "finish"; }))
        << action->getTypeName();
    auto notes = heard;
    // The entry is erased so that a later action at the same address starts with no notes.
    heard_.erase(action.get());
    return notes;
}

std::vector<std::int32_t> AccountClient::eventTypes() {
    std::lock_guard lock(mutex_);
    return events_;
}

void AccountClient::onEvent(std::shared_ptr<EventData> event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event->getType());
}

void AccountClient::onActionStart(std::shared_ptr<ActionData> action) {
    std::lock_guard lock(mutex_);
    heard_[action.get()].push_back("start");
}

void AccountClient::onActionProcessed(std::shared_ptr<ActionData> action) {
    std::lock_guard lock(mutex_);
    heard_[action.get()].push_back("processed");
}

void AccountClient::onActionFinish(std::shared_ptr<ActionData> action) {
    std::lock_guard lock(mutex_);
    heard_[action.get()].push_back("finish");
    // Only finish wakes waiters, because execute waits for "finish" alone.
    changed_.notify_all();
}

void AccountClient::finished(std::shared_ptr<Request> request) {
    std::lock_guard lock(mutex_);
    finished_.push_back(std::move(request));
    changed_.notify_all();
}

AccountClient::Bytes AccountClient::bytesOf(const std::function<void(CryptoManager&, CryptoBytesCallback)>& operation) {
    TestSignal done;
    Bytes result;
    // onLoop returns once the operation has started; the separate done signal waits for the
    // callback, which the loop may run later.
    onLoop([&] {
        operation(*manager_->getCryptoManager(), [&](std::unique_ptr<CryptoBytes> bytes) {
            if (bytes) result = std::move(*bytes);
            done.set();
        });
    });
    EXPECT_TRUE(done.wait(kLimit));
    return result;
}

AccountClient::Bytes AccountClient::generateKey() {
    Bytes key;
    // generateKey gives its bytes back directly, so no callback wait is needed here.
    onLoop([&] { key = *manager_->getCryptoManager()->generateKey(); });
    return key;
}

std::pair<AccountClient::Bytes, AccountClient::Bytes> AccountClient::deriveUserKeys(const std::string& email,
                                                                                    const std::string& password) {
    TestSignal done;
    std::pair<Bytes, Bytes> keys;
    onLoop([&] {
        manager_->getCryptoManager()->deriveUserKeys(
            email.c_str(), password.c_str(), [&](std::unique_ptr<CryptoBytes> first, std::unique_ptr<CryptoBytes> second) {
                // Both keys are copied or neither; if either is null the pair stays empty.
                if (first && second) keys = {*first, *second};
                done.set();
            });
    });
    EXPECT_TRUE(done.wait(kLimit));
    return keys;
}

AccountClient::Bytes AccountClient::wrapKey(const Bytes& key, const Bytes& wrappingKey) {
    // key and wrappingKey are passed by address; bytesOf waits for the callback, so they stay in
    // scope while the crypto manager uses them.
    return bytesOf([&](CryptoManager& crypto, CryptoBytesCallback done) { crypto.encryptKey(&key, &wrappingKey, done); });
}

AccountClient::Bytes AccountClient::encryptRsaKey(const Bytes& privateKey, const Bytes& key) {
    return bytesOf(
        [&](CryptoManager& crypto, CryptoBytesCallback done) { crypto.encryptRsaKey(&privateKey, &key, done); });
}

AccountClient::Bytes AccountClient::encryptAttributes(std::shared_ptr<const NodeData> node, const Bytes& key) {
    return bytesOf(
        [&](CryptoManager& crypto, CryptoBytesCallback done) { crypto.encryptAttributes(0, node, &key, done); });
}

std::uint64_t AccountClient::userId() {
    // Each getter reads the manager on the loop thread and keeps its default, 0 or empty, if
    // onLoop fails.
    std::uint64_t id = 0;
    onLoop([&] { id = manager_->getUserId(); });
    return id;
}

std::uint64_t AccountClient::accountId() {
    std::uint64_t id = 0;
    onLoop([&] { id = manager_->getAccountId(); });
    return id;
}

std::string AccountClient::session() {
    std::string text;
    onLoop([&] { text = manager_->getSession(); });
    return text;
}

AccountClient::Bytes AccountClient::masterKey() {
    Bytes key;
    // This is the value the tests compare with the master key they generated.
    onLoop([&] { key = manager_->getKeyMaterial1(); });
    return key;
}

}  // namespace velmora::test
