#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud_client.h"
#include "http/curl_http.h"
#include "request/get_nodes_request.h"
#include "support/file_bytes.h"
#include "support/loopback_transfer_storage.h"
#include "support/temp_folder.h"
#include "transfer/transfer_manager.h"
#include "transfer_client.h"
#include "velmora/action_listener.h"
#include "velmora/action_type.h"
#include "velmora/mutable_action_data.h"

namespace velmora {

// The session and keys of the bench account: the client that seeds the account's roots and the
// one that transfers must share them, even in two processes.
inline constexpr const char* kBenchSession = "session-a";
inline std::vector<std::uint8_t> benchMasterKey() { return test::patternedBytes(32, 0x10); }
inline std::vector<std::uint8_t> benchFingerprintKey() { return test::patternedBytes(32, 0x50); }

// Creates the account's roots on `cloud` from the root nodes `client` makes under its master key.
inline void seedRoots(test::LoopbackCloudService& cloud, test::CloudClient& client) {
    auto roots = client.call<std::shared_ptr<Cloud::EncryptedNodeList>>(
        [&](Cloud& c, auto done) { c.createRootNodeList(benchMasterKey(), done); });
    std::vector<test::LoopbackCloudService::Node> nodes;
    for (const auto& root : *roots) nodes.push_back(test::serviceNode(*root));
    cloud.seedRoots(nodes, 1);
}

// A client of the bench account, logged in with the account's tree loaded. It keeps no event:
// the test client keeps every event's text for its assertions, and over a tree of 100,000 files
// that would be memory of the harness in the SDK's process. `dataFolder` holds its cache file
// (a fresh folder when empty; the folder of an earlier client gives it that one's cache).
inline std::unique_ptr<test::CloudClient> benchClient(const std::string& dataFolder = {}) {
    auto client = std::make_unique<test::CloudClient>(kBenchSession, benchMasterKey(),
                                                      benchFingerprintKey(), dataFolder);
    client->keepEvents(false);
    client->send(std::make_shared<GetNodesRequest>(std::make_shared<MutableActionData>(0)));
    return client;
}

// A client of the bench account started as an application starts one: log-in, then the
// GET_NODES action, which loads the cache file of `dataFolder` when it holds the account and
// fetches the whole tree otherwise. Null when the action failed.
inline std::unique_ptr<test::CloudClient> startedBenchClient(const std::string& dataFolder) {
    auto client = std::make_unique<test::CloudClient>(kBenchSession, benchMasterKey(),
                                                      benchFingerprintKey(), dataFolder);
    client->keepEvents(false);
    auto action = std::make_shared<MutableActionData>(ActionType::GET_NODES);
    // Fetching a tree of 100,000 nodes can take longer than the test client's own wait on a
    // loaded machine.
    client->start(action);
    const auto notes = client->await(action, std::chrono::minutes(20));
    if (notes.empty() || notes.back() != "finish") return nullptr;
    if (!action->getError().isSuccess()) return nullptr;
    return client;
}

// One client of the loopback cloud and its file storage, logged in with the account's tree
// loaded, and a transfer runner on it: the set-up the transfer and streaming benchmarks share.
struct LoopbackBenchClient {
    LoopbackBenchClient() {
        CurlHttp::initialize();
        test::useLoopbackCloud(cloud);
        cloud.addSession(kBenchSession);
        {
            test::CloudClient setup(kBenchSession, benchMasterKey(), benchFingerprintKey());
            seedRoots(cloud, setup);
        }
        client = benchClient();
        runner = std::make_unique<test::TransferRunner>(*client);
    }

    test::LoopbackCloudService cloud;
    test::LoopbackTransferStorage storage{cloud};
    test::TempFolder folder;
    std::unique_ptr<test::CloudClient> client;
    std::unique_ptr<test::TransferRunner> runner;
};

// Runs transfer actions through a client's transfer manager, one at a time, and waits for each.
class TransferActionWaiter : public ActionListener {
public:
    // Actions are numbered from `firstId` on.
    explicit TransferActionWaiter(std::int32_t firstId) : ids_(firstId) {}

    // The action's error, or kUnknownError when it has not finished after `ceiling`.
    Error run(test::CloudClient& client, const std::shared_ptr<MutableActionData>& action,
              std::chrono::minutes ceiling) {
        action->setId(++ids_);
        client.onLoop([&] {
            client.manager().getTransferManager()->processTransferAction(action, this);
        });
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, ceiling, [&] { return finished_ == action->getId(); })) {
            return Error(kUnknownError);
        }
        return action->getError();
    }

    void onActionFinish(std::shared_ptr<ActionData> action) override {
        std::lock_guard lock(mutex_);
        finished_ = action->getId();
        changed_.notify_all();
    }

private:
    std::int32_t ids_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int32_t finished_ = 0;
};

}  // namespace velmora
