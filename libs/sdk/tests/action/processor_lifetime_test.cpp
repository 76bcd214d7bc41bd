// A processor's continuations come back from the cache's loop; a processor deleted before its
// answer arrives must not be touched by that answer.
#include <memory>
#include <string>

#include "action/get_path_action.h"
#include "cloud/cloud.h"
#include "manager_rig.h"
#include "velmora/action_type.h"

namespace velmora {
namespace {

class ProcessorLifetimeTest : public testing::ManagerRig {};

TEST_F(ProcessorLifetimeTest, ACacheAnswerForADeletedProcessorDoesNothing) {
    ApiManager& m = manager();
    test::TestSignal laterAnswered;
    auto action = std::make_shared<MutableActionData>(ActionType::GET_PATH);
    action->setNodeId2(4242);
    loop_.post([&m, &laterAnswered, action] {
        auto processor = std::make_unique<GetPathAction>(&m, nullptr, &m);
        processor->process(action);
        processor.reset();
        // The cache answers in order: once this later lookup is answered, so is the first.
        m.getCloud()->getNodePath(4242, [&laterAnswered](std::string) { laterAnswered.set(); });
    });
    ASSERT_TRUE(laterAnswered.wait());
    // The answer found no processor to report through: the action never ended.
    EXPECT_FALSE(action->isProcessed());
    EXPECT_FALSE(action->isFinished());
    EXPECT_EQ(action->getError().getCode(), kSuccess);
}

}  // namespace
}  // namespace velmora
