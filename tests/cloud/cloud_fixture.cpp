#include "cloud_fixture.h"

#include <thread>

#include "http/curl_http.h"

namespace velmora::test {

CloudFixture::Bytes CloudFixture::filled(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

void CloudFixture::SetUp() {
    CurlHttp::initialize();
    saved_ = deploymentSettings();
    auto& deployment = deploymentSettings();
    deployment.apiUrl = cloud.endpoint.url();
    deployment.apiQuery = "a=test";
    deployment.apiPin = cloud.service.pin();
    deployment.caBundle = cloud.service.caFile();
    cloud.addSession("session-a");
    cloud.addSession("session-b");
    cloud.setPollHold(std::chrono::milliseconds(1500));
}

void CloudFixture::TearDown() {
    deploymentSettings() = saved_;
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string left, right;
    do {
        left = a.dumpNodes();
        right = b.dumpNodes();
        if (!left.empty() && left == right) return left;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "caches differ:\n" << left << "---\n" << right;
    return left;
}

}  // namespace velmora::test
