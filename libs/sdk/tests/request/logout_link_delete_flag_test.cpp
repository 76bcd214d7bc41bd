#include <gtest/gtest.h>

#include <memory>

#include "LogoutLinkMessage_generated.h"
#include "request/logout_link_request.h"
#include "support/take_message.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {

// Any number 1 but 0 asks the service to delete the link; one whose low byte is 0 must not go
// out as a plain logout.
TEST(LogoutLinkDeleteFlag, EveryNonZeroNumberSendsTheDeleteFlag) {
    const struct {
        std::int32_t number;
        std::uint8_t sent;
    } cases[] = {{0, 0}, {1, 1}, {3, 3}, {255, 255}, {256, 1}, {512, 1}, {-1, 255}, {-256, 1}};
    for (const auto& c : cases) {
        auto action = std::make_shared<MutableActionData>(ActionType::LOGOUT_LINK);
        action->setNumber1(c.number);
        LogoutLinkRequest request(action, 77);
        const auto message = test::takeMessage(request);
        const auto* root = flatbuffers::GetSizePrefixedRoot<LogoutLinkMessage>(message.data());
        EXPECT_EQ(root->delete_(), c.sent) << c.number;
        EXPECT_EQ(root->clientId(), 77u) << c.number;
    }
}

}  // namespace
}  // namespace velmora
