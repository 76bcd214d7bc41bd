// Every action type of the registry does its own work: run with empty inputs through a real API
// manager against the loopback cloud, no processor may end with the stand-in's "Operation not
// available in this build".
#include <gtest/gtest.h>

#include <string>

#include "cloud_client.h"
#include "cloud_fixture.h"
#include "velmora/action_type.h"

namespace velmora::test {
namespace {

class ActionRegistryTest : public CloudFixture {};

TEST_F(ActionRegistryTest, NoActionTypeIsAStandIn) {
    auto client = std::make_unique<CloudClient>("session-a", master, fingerprintKey);
    seedAccount(*client);
    // DESTROY last: it ends the manager's work.
    std::vector<std::int32_t> order;
    for (std::int32_t type = 0; type < kActionTypeCount; ++type) {
        if (type != static_cast<std::int32_t>(ActionType::DESTROY)) order.push_back(type);
    }
    order.push_back(static_cast<std::int32_t>(ActionType::DESTROY));
    for (const std::int32_t type : order) {
        SCOPED_TRACE(actionTypeName(type));
        // An action that ended the session (a logout) would leave the next ones refused before
        // they run: each type gets a logged-in client.
        bool loggedIn = false;
        client->onLoop([&] { loggedIn = !client->manager().getSession().empty(); });
        if (!loggedIn) client = std::make_unique<CloudClient>("session-a", master, fingerprintKey);
        auto action = std::make_shared<MutableActionData>(type);
        client->start(action);
        const auto notes = client->await(action, std::chrono::seconds(30));
        ASSERT_FALSE(notes.empty());
        const std::string standIn = "[action][" + std::to_string(action->getId()) + "]" +
                                    actionTypeName(type) + ": Operation not available in this build";
        EXPECT_FALSE(log.contains(spdlog::level::err, standIn));
    }
}

}  // namespace
}  // namespace velmora::test
