#include "velmora/blocking_action_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "captured_log.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {

// How long a test lets a blocked call stay blocked before it concludes that nothing woke it.
// Only the "still blocked" side depends on it; success never waits for it to run out.
constexpr auto kQuiet = std::chrono::milliseconds(200);
constexpr auto kBound = std::chrono::seconds(30);

TEST(BlockingActionListener, OnlyTheFinishEndsTheWait) {
    BlockingActionListener listener;
    auto action = std::make_shared<MutableActionData>(ActionType::UPDATE);
    auto waited = std::async(std::launch::async, [&] { return listener.wait(); });

    listener.onActionStart(action);
    listener.onActionProcessed(action);
    listener.onActionProgress(action);
    listener.onActionError(action);
    EXPECT_EQ(waited.wait_for(kQuiet), std::future_status::timeout);

    action->setError(Error(kIoError));
    listener.onActionFinish(action);
    ASSERT_EQ(waited.wait_for(kBound), std::future_status::ready);
    auto result = waited.get();
    EXPECT_EQ(result, action);
    EXPECT_EQ(result->getError().getCode(), kIoError);
}

TEST(BlockingActionListener, AFinishBeforeTheWaitIsKeptAndTakenOnce) {
    BlockingActionListener listener;
    auto action = std::make_shared<MutableActionData>(ActionType::DESTROY);
    listener.onActionFinish(action);
    EXPECT_EQ(listener.wait(), action);

    auto second = std::async(std::launch::async, [&] { return listener.wait(); });
    EXPECT_EQ(second.wait_for(kQuiet), std::future_status::timeout);
    listener.onActionFinish(action);
    ASSERT_EQ(second.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(second.get(), action);
}

TEST(BlockingActionListener, DestructorWaitsUntilTheSdkReleasesIt) {
    CapturedLog log;
    auto listener = std::make_unique<BlockingActionListener>();
    BlockingActionListener* const lent = listener.get();
    lent->setReleased(false);  // the SDK takes it
    std::atomic<bool> destroyed{false};
    auto destroying = std::async(std::launch::async, [&] {
        listener.reset();
        destroyed = true;
    });
    // The destructor has begun and found the listener lent (however late its thread started on
    // a loaded machine); it must now wait.
    EXPECT_TRUE(log.waitFor("Deleting BlockingActionListener still owned by the SDK", kBound));
    EXPECT_EQ(destroying.wait_for(kQuiet), std::future_status::timeout);
    EXPECT_FALSE(destroyed);

    // The SDK lets go while the destructor waits. The call is qualified so that it does not read
    // the virtual table that the running destructor has just rewritten.
    lent->BlockingActionListener::setReleased(true);
    ASSERT_EQ(destroying.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(log.text(),
              "debug Deleting BlockingActionListener still owned by the SDK\n"
              "debug BlockingActionListener deleted\n");
}

TEST(BlockingActionListener, NeverLentListenerIsDestroyedAtOnce) {
    CapturedLog log;
    auto destroying = std::async(std::launch::async, [] { BlockingActionListener listener; });
    EXPECT_EQ(destroying.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(log.text(), "debug BlockingActionListener deleted\n");
}

}  // namespace
}  // namespace velmora
