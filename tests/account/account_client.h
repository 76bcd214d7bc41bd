#pragma once
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/api_manager.h"
#include "crypto/crypto_manager.h"
#include "loop/libuv_loop.h"
#include "request/network_request.h"
#include "request/request_listener.h"
#include "support/temp_folder.h"
#include "velmora/multi_listener.h"
#include "velmora/mutable_action_data.h"

namespace velmora::test {

// One SDK client of the loopback cloud that starts logged out: an API manager on an SDK loop of
// its own, with a cache folder of its own. Requests go through the manager as the account
// actions will send them; the crypto helpers run the manager's crypto manager on the SDK loop
// and wait for the result, as the actions' key preparation will.
class AccountClient : public RequestListener, public MultiListener {
public:
    using Bytes = std::vector<std::uint8_t>;

    AccountClient();
    ~AccountClient() override;

    // Runs `body` on the SDK loop and waits for it.
    void onLoop(const std::function<void()>& body);
    // Sends `request` through the manager and waits until it has finished.
    void send(std::shared_ptr<NetworkRequest> request);
    // Runs `action` through the manager's execution manager and waits for its finish; the
    // notifications it raised, in order ("start", "processed", "finish").
    std::vector<std::string> execute(std::shared_ptr<MutableActionData> action);
    // The types of the events the manager raised so far, in order.
    std::vector<std::int32_t> eventTypes();

    // Crypto manager operations, waited for.
    Bytes generateKey();
    std::pair<Bytes, Bytes> deriveUserKeys(const std::string& email, const std::string& password);
    Bytes wrapKey(const Bytes& key, const Bytes& wrappingKey);
    Bytes encryptRsaKey(const Bytes& privateKey, const Bytes& key);
    Bytes encryptAttributes(std::shared_ptr<const NodeData> node, const Bytes& key);

    // Manager state, read on the SDK loop.
    std::uint64_t userId();
    std::uint64_t accountId();
    std::string session();
    Bytes masterKey();

    ApiManager& manager() { return *manager_; }
    LibuvLoop& loop() { return loop_; }
    std::string folder() const { return folder_.path().string(); }

    void finished(std::shared_ptr<Request> request) override;
    void onEvent(std::shared_ptr<EventData> event) override;
    void onActionStart(std::shared_ptr<ActionData> action) override;
    void onActionProcessed(std::shared_ptr<ActionData> action) override;
    void onActionFinish(std::shared_ptr<ActionData> action) override;

private:
    // Runs a crypto manager operation with a bytes callback on the SDK loop; empty on null.
    Bytes bytesOf(const std::function<void(CryptoManager&, CryptoBytesCallback)>& operation);

    TempFolder folder_;
    LibuvLoop loop_;
    std::unique_ptr<ApiManager> manager_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Request>> finished_;
    std::vector<std::int32_t> events_;
    std::map<const ActionData*, std::vector<std::string>> heard_;
};

}  // namespace velmora::test
