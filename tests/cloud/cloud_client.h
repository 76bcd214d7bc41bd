#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/encrypted_node_data.h"
#include "loop/libuv_loop.h"
#include "request/network_request.h"
#include "request/request_listener.h"
#include "support/loopback_cloud_service.h"
#include "support/temp_folder.h"
#include "velmora/multi_listener.h"
#include "velmora/mutable_action_data.h"

namespace velmora::test {

// One SDK client of the loopback cloud: an API manager on an SDK loop of its own with a cache
// folder of its own, logged in with keys the test made (no login request: the manager's
// session installation takes them as a login answer would hand them over).
class CloudClient : public RequestListener, public MultiListener {
public:
    using Bytes = std::vector<std::uint8_t>;

    // `dataFolder` (a folder of its own when empty) holds the cache file: a client made on the
    // folder of an earlier one of the same session finds that one's cache. With an empty
    // session the client has no account and is logged in to nothing.
    CloudClient(const std::string& session, const Bytes& accountKey, const Bytes& fingerprintKey,
                const std::string& dataFolder = {});
    ~CloudClient() override;

    // How long onLoop(), call() and send() wait before they give up and fail the test: long
    // enough for a loaded machine. A test of the give-up itself sets a short one.
    static constexpr std::chrono::milliseconds kCeiling = std::chrono::minutes(5);
    void setCeiling(std::chrono::milliseconds ceiling) { ceiling_ = ceiling; }

    // Runs `body` on the SDK loop and waits for it. False, with a failure, when the loop did
    // not start it within the ceiling: it then never runs, since it reads the caller's stack.
    bool onLoop(const std::function<void()>& body);
    // Sends `request` through the manager and waits until it has finished.
    void send(std::shared_ptr<NetworkRequest> request);
    // Runs `action` through the manager's execution manager and waits for its finish; the
    // notifications it raised, in order ("start", "processed", "finish").
    std::vector<std::string> execute(std::shared_ptr<MutableActionData> action);
    // The same in two steps: `start` hands the action over, `await` waits for its finish (the
    // notifications are kept from the start, "progress" and "error" among them).
    void start(std::shared_ptr<MutableActionData> action);
    std::vector<std::string> await(const std::shared_ptr<MutableActionData>& action,
                                   std::chrono::seconds limit);
    // Waits (bounded) until a started action has raised `note`; its notes stay for `await`.
    bool heard(const std::shared_ptr<MutableActionData>& action, const std::string& note,
               std::chrono::seconds limit = std::chrono::seconds(60));
    // Calls a cache operation on the SDK loop with a callback and waits for its value; after
    // the ceiling, a failure and T{}. The callback writes only to state it shares, so one that
    // comes after the give-up touches nothing of the caller.
    template <class T>
    T call(const std::function<void(Cloud&, std::function<void(T)>)>& operation);
    // Waits (bounded) until `condition` holds on the SDK loop.
    bool eventually(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(60));
    // The cache file's nodes as the sqlite3 command line reads them.
    std::string dumpNodes() const;
    std::vector<std::int32_t> eventTypes() const;
    // Whether later events are kept for eventTypes() and eventTexts() (they are by default); a
    // benchmark over a large tree turns it off, so that its client's memory is the SDK's.
    void keepEvents(bool keep);
    // The texts of the events of `type`, in arrival order.
    std::vector<std::string> eventTexts(std::int32_t type) const;

    ApiManager& manager() { return *manager_; }
    Cloud& cloud() { return *manager_->getCloud(); }
    std::string cacheFile() const;
    const std::string& dataFolder() const { return dataFolder_; }

    void finished(std::shared_ptr<Request> request) override;
    void onEvent(std::shared_ptr<EventData> event) override;
    void onActionStart(std::shared_ptr<ActionData> action) override;
    void onActionProcessed(std::shared_ptr<ActionData> action) override;
    void onActionFinish(std::shared_ptr<ActionData> action) override;
    void onActionProgress(std::shared_ptr<ActionData> action) override;
    void onActionError(std::shared_ptr<ActionData> action) override;

private:
    std::chrono::milliseconds ceiling_ = kCeiling;
    std::string session_;
    TempFolder folder_;
    std::string dataFolder_;
    LibuvLoop loop_;
    std::unique_ptr<ApiManager> manager_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Request>> finished_;
    std::vector<std::int32_t> events_;
    std::vector<std::pair<std::int32_t, std::string>> texts_;
    bool keepEvents_ = true;
    std::map<const ActionData*, std::vector<std::string>> heard_;
};

// The service's form of a node a client sent.
LoopbackCloudService::Node serviceNode(const EncryptedNodeData& node);

template <class T>
T CloudClient::call(const std::function<void(Cloud&, std::function<void(T)>)>& operation) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<T> value;
    };
    auto answer = std::make_shared<Answer>();
    const bool started = onLoop([&] {
        operation(cloud(), [answer](T result) {
            std::lock_guard lock(answer->mutex);
            answer->value = std::move(result);
            answer->arrived.notify_all();
        });
    });
    if (!started) return T{};
    std::unique_lock lock(answer->mutex);
    if (!answer->arrived.wait_for(lock, ceiling_, [&] { return answer->value.has_value(); })) {
        ADD_FAILURE() << "no answer from the cache operation within " << ceiling_.count() << " ms";
        return T{};
    }
    return std::move(*answer->value);
}

}  // namespace velmora::test
