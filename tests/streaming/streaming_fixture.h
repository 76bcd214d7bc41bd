#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud_client.h"
#include "config/deployment_settings.h"
#include "http/curl_http.h"
#include "request/get_nodes_request.h"
#include "stream_client.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"
#include "support/loopback_transfer_storage.h"
#include "support/temp_folder.h"
#include "transfer_client.h"

namespace velmora::test {

// Two devices of one account against the loopback cloud and its storage: `a` uploads files,
// `b` reads and moves them through `reader`.
class StreamingTest : public ::testing::Test {
protected:
    using Bytes = std::vector<std::uint8_t>;
    static constexpr std::int64_t kMiB = 1048576;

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
        uploader = std::make_unique<TransferRunner>(*a);
        reader = std::make_unique<StreamClient>(*b);
    }
    void TearDown() override {
        // The clients first: what is still running reports its end to its listener.
        a.reset();
        b.reset();
        uploader.reset();
        reader.reset();
        deploymentSettings() = saved_;
    }

    // Uploads `content` from device a; the node, once device b's cache knows it (when asked
    // to wait for that).
    std::shared_ptr<NodeData> uploadFile(const std::string& name, const Bytes& content,
                                         bool reachB = true) {
        const auto path = files.file(name);
        writeBytes(path, content);
        auto outcome = uploader->run(0, {uploader->upload(path, drive)});
        EXPECT_TRUE(outcome.finished && outcome.action->getError().isSuccess());
        if (outcome.nodes.empty()) return nullptr;
        auto node = outcome.nodes.front();
        if (reachB) EXPECT_TRUE(reader->node(node->getId())) << "device b never learnt of the upload";
        return node;
    }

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
    std::unique_ptr<TransferRunner> uploader;
    std::unique_ptr<StreamClient> reader;
    std::uint64_t drive = 0;

private:
    DeploymentSettings saved_;
};

}  // namespace velmora::test
