#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

namespace velmora {

// One client of the loopback cloud and its file storage, logged in with the account's tree
// loaded, and a transfer runner on it: the set-up the transfer and streaming benchmarks share.
struct LoopbackBenchClient {
    using Bytes = std::vector<std::uint8_t>;

    LoopbackBenchClient() {
        CurlHttp::initialize();
        test::useLoopbackCloud(cloud);
        cloud.addSession("session-a");
        client = std::make_unique<test::CloudClient>("session-a", master, fingerprintKey);
        auto roots = client->call<std::shared_ptr<Cloud::EncryptedNodeList>>(
            [&](Cloud& c, auto done) { c.createRootNodeList(master, done); });
        std::vector<test::LoopbackCloudService::Node> nodes;
        for (const auto& root : *roots) nodes.push_back(test::serviceNode(*root));
        cloud.seedRoots(nodes, 1);
        auto action = std::make_shared<MutableActionData>(0);
        client->send(std::make_shared<GetNodesRequest>(action));
        runner = std::make_unique<test::TransferRunner>(*client);
    }

    test::LoopbackCloudService cloud;
    test::LoopbackTransferStorage storage{cloud};
    test::TempFolder folder;
    const Bytes master = test::patternedBytes(32, 0x10);
    const Bytes fingerprintKey = test::patternedBytes(32, 0x50);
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
