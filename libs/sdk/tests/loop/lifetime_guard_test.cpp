/*
 * Tests that a callable wrapped by a LifetimeGuard runs only while that guard lives and has not
 * been renewed since the wrap. One test queues answers from two loop objects on a running loop and
 * destroys one object before the queue drains. Another shows that renew() ends every token and
 * wrapper taken before it, and that wrappers forward their arguments. The last test runs wrapTurn
 * over each mix of a current or ended turn with a living or destroyed guard.
 */
#include "loop/lifetime_guard.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "loop/libuv_loop.h"
#include "support/test_signal.h"

namespace velmora {
namespace {

// An object of the loop that answers through posted callbacks, as the SDK's loop-only classes do.
struct Answerer {
    explicit Answerer(Loop& loop) : loop(loop) {}
    void answerLater(std::vector<int>& seen, int value) {
        // The task holds a raw `this`. Only the guard's wrap keeps it from touching an Answerer
        // that has been destroyed before the posted task runs.
        loop.post(guard.wrap([this, &seen, value] { seen.push_back(value + offset); }));
    }
    Loop& loop;
    int offset = 0;
    LifetimeGuard guard;
};

TEST(LifetimeGuard, ACallbackThatArrivesAfterItsObjectEndedDoesNothing) {
    LibuvLoop loop;
    loop.start();
    std::vector<int> seen;
    test::TestSignal done;
    loop.post([&] {
        // Both answers are queued behind this task; only the one whose object lives may run.
        auto kept = std::make_unique<Answerer>(loop);
        auto ended = std::make_unique<Answerer>(loop);
        kept->offset = 100;
        ended->answerLater(seen, 1);
        kept->answerLater(seen, 2);
        // The Answerer named ended is destroyed while its answer is still queued, so that wrapped
        // callback must do nothing. This leaves only kept's answer, 2 + 100 = 102, in seen.
        ended.reset();
        // Moving kept into this last task keeps it alive past its own answer. That answer is
        // queued ahead of this task, so it runs against a living object.
        loop.post([&, kept = std::shared_ptr<Answerer>(std::move(kept))] { done.set(); });
    });
    ASSERT_TRUE(done.wait());
    loop.stop();
    loop.join();
    EXPECT_EQ(seen, std::vector<int>{102});
}

TEST(LifetimeGuard, RenewingEndsTheTokensTakenBeforeAndWrapsForwardArguments) {
    LifetimeGuard guard;
    const auto before = guard.token();
    int sum = 0;
    auto add = guard.wrap([&sum](int a, int b) { sum += a + b; });
    add(1, 2);
    guard.renew();
    // The wrapper made before renew() no longer runs, so sum stays at 1 + 2 = 3.
    add(10, 20);
    EXPECT_EQ(sum, 3);
    EXPECT_FALSE(before.alive());
    EXPECT_TRUE(guard.token().alive());
    // A default-built Token belongs to no guard and reports not alive.
    EXPECT_FALSE(LifetimeGuard::Token().alive());
}

TEST(LifetimeGuard, ATurnRunsItsBodyWhileCurrentItsEndAfterwardsAndNothingOnceTheGuardIsGone) {
    struct Case {
        bool turnCurrent;
        bool guardLives;
        std::vector<int> expected;
    };
    // A current turn with a living guard runs the body (1). An ended turn runs the end callable
    // instead (-1). A destroyed guard runs neither.
    const std::vector<Case> cases = {
        {true, true, {1}},
        {false, true, {-1}},
        {true, false, {}},
        {false, false, {}},
    };
    for (const auto& c : cases) {
        std::vector<int> seen;
        auto guard = std::make_unique<LifetimeGuard>();
        auto answer = guard->wrapTurn([&c] { return c.turnCurrent; },
                                      [&seen](int value) { seen.push_back(value); },
                                      [&seen](int value) { seen.push_back(-value); });
        if (!c.guardLives)
            guard.reset();
        answer(1);
        EXPECT_EQ(seen, c.expected) << "current " << c.turnCurrent << ", lives " << c.guardLives;
    }
    // Without an end of turn, an answer of an ended turn is dropped.
    LifetimeGuard guard;
    int runs = 0;
    // With no end-of-turn callable given, an answer arriving after its turn has ended runs
    // nothing.
    guard.wrapTurn([] { return false; }, [&runs] { ++runs; })();
    EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace velmora
