#pragma once
#include <memory>
#include <vector>

#include "cloud_client.h"
#include "http/curl_http.h"
#include "request/get_nodes_request.h"
#include "support/file_bytes.h"
#include "support/loopback_transfer_storage.h"
#include "support/temp_folder.h"
#include "transfer_client.h"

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

}  // namespace velmora
