// The rig that runs whole actions must never take one action's finish for another's.
#include "manager_rig.h"

#include "velmora/action_type.h"

namespace velmora {
namespace {

class ManagerRigTest : public testing::ManagerRig {};

// The allocator hands a freed action's address to the next one more often than not.
TEST_F(ManagerRigTest, AFreedActionsFinishNeverCountsForTheNextOne) {
    for (int i = 0; i < 100; ++i) {
        auto finished = std::make_shared<MutableActionData>(ActionType::TEST);
        finishes_.onActionFinish(finished);
        finished.reset();
        const auto next = std::make_shared<MutableActionData>(ActionType::TEST);
        ASSERT_EQ(finishes_.count(next.get()), 0) << "after " << i << " actions";
    }
}

}  // namespace
}  // namespace velmora
