// The utility actions: their input checks, and the destroy action run through a real API
// manager on its loop.
#include "action/utils_action.h"

#include <gtest/gtest.h>

#include "api/api_manager.h"
#include "loop/libuv_loop.h"
#include "support/test_signal.h"
#include "velmora/multi_listener.h"

namespace velmora {
namespace {

std::shared_ptr<MutableActionData> action(ActionType type) { return std::make_shared<MutableActionData>(type); }

TEST(LogEventAction, EventNumbersFrom4000To8999Pass) {
    LogEventAction processor(nullptr, nullptr, nullptr);
    for (auto [number, passes] : {std::pair{3999, false}, {4000, true}, {8999, true}, {9000, false}, {0, false}}) {
        auto a = action(ActionType::LOG_EVENT);
        a->setNumber1(number);
        EXPECT_EQ(processor.checkParameters(a), passes) << number;
    }
    EXPECT_FALSE(processor.requiresSession(action(ActionType::LOG_EVENT)));
    EXPECT_STREQ(processor.getName(), "LOG_EVENT");
}

// Hands the finished action over to the test thread.
class FinishWaiter : public MultiListener {
public:
    void onActionFinish(std::shared_ptr<ActionData> action) override {
        finished = std::move(action);
        signal.set();
    }
    void onEvent(std::shared_ptr<EventData>) override {}

    std::shared_ptr<ActionData> finished;
    test::TestSignal signal;
};

TEST(DestroyAction, ResetsTheManagerAndSucceeds) {
    LibuvLoop loop;
    loop.start();
    FinishWaiter waiter;
    auto manager = std::make_unique<ApiManager>(&waiter, &loop, nullptr);
    auto destroy = action(ActionType::DESTROY);
    loop.post([&] { manager->executeAction(destroy); });
    ASSERT_TRUE(waiter.signal.wait(std::chrono::seconds(30)));
    EXPECT_EQ(waiter.finished, destroy);
    EXPECT_EQ(destroy->getError().getCode(), kSuccess);
    loop.stop();
    loop.join();
    manager.reset();
}

}  // namespace
}  // namespace velmora
