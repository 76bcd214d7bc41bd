// Every action type of the registry does its own work: run with empty inputs through a real API
// manager against the loopback cloud, each processor ends its action once (processed, then
// finish) with the outcome of its own input check or its own work.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cloud_client.h"
#include "cloud_fixture.h"
#include "velmora/action_type.h"

namespace velmora::test {
namespace {

class ActionRegistryTest : public CloudFixture {};

// The types whose empty inputs pass their input check (which refuses with Error 5), and how
// they end then: by their own work, the service's answer, or their session rule.
const std::map<std::int32_t, std::int32_t> kNotRefused = {
    {0, kForbidden},         // TEST
    {4, kCryptographicError},  // CREATE_ACCOUNT
    {6, kForbidden},         // RECOVERY_KEY: the test client holds no 32-byte user key
    {9, kSuccess},           // GET_NODES
    {10, kSuccess},          // GET_ROOT
    {21, kForbidden},        // USER_INFO
    {22, kForbidden},        // ACCOUNT_INFO
    {33, kSuccess},          // GET_TRANSFERS
    {34, kSuccess},          // CLEAR_FINISHED_TRANSFERS
    {35, kSuccess},          // CANCEL_TRANSFERS
    {36, kSuccess},          // SET_TRANSFER_SPEED_LIMIT
    {37, kSuccess},          // GET_TRANSFER_SPEED_LIMIT
    {40, kSuccess},          // GET_CURRENT_DEVICE
    {42, kUnknownError},     // GET_DEVICES
    {46, kSuccess},          // GET_BACKUPS
    {56, kNotFound},         // GET_NEXT_SNAPSHOTS: no device selected
    {59, kNotFound},         // GET_NEXT_SNAPSHOTS_BY_ACCOUNT
    {61, kNotFound},         // GET_LAST_SNAPSHOTS
    {64, kNotFound},         // GET_LAST_SNAPSHOTS_BY_ACCOUNT
    {69, kForbidden},        // SET_RECORD_INFO: an account session
    {74, kForbidden},        // SUBSCRIPTION_OPTIONS
    {76, kForbidden},        // REMOVE_PAYMENT_METHOD
    {78, kForbidden},        // INVOICING_INFO
    {80, kForbidden},        // SESSION_INFO
    {81, kForbidden},        // LOGOUT_LINK: an account session
    {84, kForbidden},        // LOGOUT
    {85, kSuccess},          // CURRENT_EMAIL
    {86, kForbidden},        // NEW_SESSION
    {87, kSuccess},          // DESTROY
    {88, kForbidden},        // REFERRALS_INFO
    {89, kForbidden},        // BALANCES_INFO
    {90, kForbidden},        // COUPONS
    {94, kForbidden},        // REVOKE_ACCOUNT_ACCESS
};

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
        const auto notes = client->await(action, std::chrono::seconds(60));
        EXPECT_EQ(notes, (std::vector<std::string>{"start", "processed", "finish"}));
        const auto expected = kNotRefused.find(type);
        EXPECT_EQ(action->getError().getCode(),
                  expected != kNotRefused.end() ? expected->second : kWrongParameters)
            << action->getErrorName();
    }
}

}  // namespace
}  // namespace velmora::test
