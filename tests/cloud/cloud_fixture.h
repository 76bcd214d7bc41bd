#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud_client.h"
#include "config/deployment_settings.h"
#include "support/log_capture.h"
#include "support/loopback_cloud_service.h"
#include "velmora/mutable_action_data.h"
#include "velmora/node_data.h"

namespace velmora::test {

// A loopback cloud with sessions "session-a" and "session-b" of one account, the deployment
// pointed at it, and the account's keys: clients made with them are two devices of the account.
class CloudFixture : public ::testing::Test {
protected:
    using Bytes = std::vector<std::uint8_t>;

    static Bytes filled(std::size_t size, std::uint8_t seed);

    void SetUp() override;
    void TearDown() override;

    using Fill = std::function<void(MutableActionData&)>;

    // Runs an action of `type` filled by `fill` through the client's API manager; it must end
    // with processed, then finish.
    std::shared_ptr<MutableActionData> run(CloudClient& client, ActionType type, const Fill& fill);
    // ADD_NODES of one new node under `parent`; its id, 0 when it failed.
    std::uint64_t add(CloudClient& client, std::uint64_t parent, const std::string& name,
                      std::int32_t type = kNodeFolder);

    // Roots made by `client` as a new account's, seeded into the service.
    void seedAccount(CloudClient& client);
    // Waits until the client's cache holds the service's latest status.
    bool caughtUp(CloudClient& client);
    // Both cache files hold the same tree once their last commits are done (the status is in
    // memory before the commit ends); the tree read.
    std::string sameTree(CloudClient& a, CloudClient& b);

    LogCapture log;
    LoopbackCloudService cloud;
    const Bytes master = filled(32, 0x10);
    const Bytes fingerprintKey = filled(32, 0x50);

private:
    DeploymentSettings saved_;
};

}  // namespace velmora::test
