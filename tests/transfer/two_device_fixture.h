#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cloud_client.h"
#include "config/deployment_settings.h"
#include "http/curl_http.h"
#include "request/get_nodes_request.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"
#include "support/loopback_transfer_storage.h"
#include "support/temp_folder.h"
#include "transfer_client.h"

namespace velmora::test {

// Two devices of one account against the loopback cloud and its file storage, both with the
// account's tree loaded: `a` and `b`, the drive's id, a folder for local files.
class TwoDeviceTest : public ::testing::Test {
protected:
    using Bytes = std::vector<std::uint8_t>;

    void SetUp() override {
        CurlHttp::initialize();
        saved_ = deploymentSettings();
        useLoopbackCloud(cloud);
        cloud.addSession("session-a");
        cloud.addSession("session-b");
        cloud.setPollHold(std::chrono::milliseconds(1500));
        a = std::make_unique<CloudClient>("session-a", master, fingerprintKey);
        b = std::make_unique<CloudClient>("session-b", master, fingerprintKey);
        auto roots = a->call<std::shared_ptr<Cloud::EncryptedNodeList>>(
            [&](Cloud& c, auto done) { c.createRootNodeList(master, done); });
        ASSERT_TRUE(roots);
        std::vector<LoopbackCloudService::Node> nodes;
        for (const auto& root : *roots) nodes.push_back(serviceNode(*root));
        cloud.seedRoots(nodes, 1);
        for (CloudClient* client : {a.get(), b.get()}) {
            auto action = std::make_shared<MutableActionData>(0);
            client->send(std::make_shared<GetNodesRequest>(action));
            ASSERT_TRUE(action->getError().isSuccess());
        }
        drive = cloud.rootIds().at(0);
    }
    // The clients first: what is still running reports its end to its listener. Derived
    // fixtures drop their own listeners after this.
    void TearDown() override {
        a.reset();
        b.reset();
        deploymentSettings() = saved_;
    }

    // How many API messages with this identifier the service received.
    std::size_t messages(const std::string& identifier) const {
        std::size_t count = 0;
        for (const auto& message : cloud.endpoint.messages()) count += message.identifier == identifier;
        return count;
    }

    LogCapture log;
    LoopbackCloudService cloud;
    LoopbackTransferStorage storage{cloud};
    TempFolder files;
    const Bytes master = patternedBytes(32, 0x10);
    const Bytes fingerprintKey = patternedBytes(32, 0x50);
    std::unique_ptr<CloudClient> a;
    std::unique_ptr<CloudClient> b;
    std::uint64_t drive = 0;

private:
    DeploymentSettings saved_;
};

}  // namespace velmora::test
