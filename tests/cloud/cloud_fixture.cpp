/*
 * Points the global deployment settings at a loopback service with two sessions of one account,
 * and gives tests helpers that drive a client and wait for caches to settle. SetUp copies the
 * settings before changing them and TearDown restores that copy, so each test leaves the shared
 * settings as it found them. Actions go through run, which checks the callback sequence; add and
 * seedAccount build on it or on the client's calls, and caughtUp and sameTree poll until state
 * matches.
 */
#include "cloud_fixture.h"

#include <thread>

#include "database/mutable_node_data.h"
#include "http/curl_http.h"

namespace velmora::test {

CloudFixture::Bytes CloudFixture::filled(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    // The byte wraps modulo 256: seed 0x10 gives 0x10, 0x17, 0x1E, and so on.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

void CloudFixture::SetUp() {
    CurlHttp::initialize();
    // Taken before any change, so TearDown can put the untouched settings back.
    saved_ = deploymentSettings();
    auto& deployment = deploymentSettings();
    deployment.apiUrl = cloud.endpoint.url();
    deployment.apiQueryValue = "TestTest";
    deployment.apiPin = cloud.service.pin();
    deployment.caBundle = cloud.service.caFile();
    cloud.addSession("session-a");
    cloud.addSession("session-b");
    cloud.setPollHold(std::chrono::milliseconds(1500));
}

void CloudFixture::TearDown() {
    deploymentSettings() = saved_;
}

std::shared_ptr<MutableActionData> CloudFixture::run(CloudClient& client, ActionType type,
                                                     const Fill& fill) {
    auto action = std::make_shared<MutableActionData>(type);
    fill(*action);
    // Anything but exactly start, processed, finish fails, naming the action's type; the action is
    // returned either way.
    EXPECT_EQ(client.execute(action), (std::vector<std::string>{"start", "processed", "finish"}))
        << action->getTypeName();
    return action;
}

std::uint64_t CloudFixture::add(CloudClient& client, std::uint64_t parent,
                                const std::string& name, std::int32_t type) {
    auto action = run(client, ActionType::ADD_NODES, [&](MutableActionData& a) {
        auto node = std::make_shared<MutableNodeData>();
        node->setType(type);
        node->setName(name);
        a.setNodes(std::make_shared<NodeList>(NodeList{node}));
        a.setNodeId3(parent);
    });
    EXPECT_TRUE(action->getError().isSuccess()) << name << " " << action->getErrorName();
    // A missing node yields 0, which callers check with ASSERT_NE.
    return action->getNode() ? action->getNode()->getId() : 0;
}

void CloudFixture::seedAccount(CloudClient& client) {
    auto roots = client.call<std::shared_ptr<Cloud::EncryptedNodeList>>(
        [&](Cloud& c, auto done) { c.createRootNodeList(master, done); });
    ASSERT_TRUE(roots);
    std::vector<LoopbackCloudService::Node> nodes;
    for (const auto& root : *roots) nodes.push_back(serviceNode(*root));
    cloud.seedRoots(nodes, 1);
}

bool CloudFixture::caughtUp(CloudClient& client) {
    return client.eventually(
        [&] { return client.cloud().getAccountStatus() == cloud.accountStatus(); });
}

std::string CloudFixture::sameTree(CloudClient& a, CloudClient& b) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string left, right;
    do {
        left = a.dumpNodes();
        right = b.dumpNodes();
        // An empty dump never counts as a match, so two unloaded caches do not pass; polling is
        // every 50 ms for up to 60 s.
        if (!left.empty() && left == right) return left;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "caches differ:\n" << left << "---\n" << right;
    return left;
}

}  // namespace velmora::test
