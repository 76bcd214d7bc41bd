#include "account_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "support/test_signal.h"

namespace velmora::test {
namespace {
constexpr auto kLimit = std::chrono::seconds(60);
}  // namespace

AccountClient::AccountClient() {
    loop_.start();
    const VelmoraSettings settings(folder_.path().string(), "account-test");
    manager_ = std::make_unique<ApiManager>(this, &loop_, &settings);
}

AccountClient::~AccountClient() {
    loop_.stop();
    loop_.join();
    manager_.reset();
}

void AccountClient::onLoop(const std::function<void()>& body) {
    TestSignal done;
    loop_.post([&] {
        body();
        done.set();
    });
    ASSERT_TRUE(done.wait(kLimit));
}

void AccountClient::send(std::shared_ptr<NetworkRequest> request) {
    onLoop([&] { manager_->sendRequest(request, this); });
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, kLimit, [&] {
        return std::find(finished_.begin(), finished_.end(), request) != finished_.end();
    })) << request->getTypeName();
}

void AccountClient::finished(std::shared_ptr<Request> request) {
    std::lock_guard lock(mutex_);
    finished_.push_back(std::move(request));
    changed_.notify_all();
}

AccountClient::Bytes AccountClient::bytesOf(const std::function<void(CryptoManager&, CryptoBytesCallback)>& operation) {
    TestSignal done;
    Bytes result;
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
                if (first && second) keys = {*first, *second};
                done.set();
            });
    });
    EXPECT_TRUE(done.wait(kLimit));
    return keys;
}

AccountClient::Bytes AccountClient::wrapKey(const Bytes& key, const Bytes& wrappingKey) {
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
    onLoop([&] { key = manager_->getKeyMaterial1(); });
    return key;
}

}  // namespace velmora::test
