// Waiting for a thread to end belongs on a thread that runs no loop: a loop thread that waits
// holds up every task of its own loop meanwhile. Teardowns that must wait go to a thread of
// their own, whose owner waits for them at its end.
#include "loop/teardown_thread.h"

#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loop/libuv_loop.h"
#include "support/test_signal.h"

namespace velmora {
namespace {

TEST(TeardownThread, RunsTeardownsInOrderOffTheCallerAndWaitsForThemAtItsEnd) {
    test::TestSignal go;
    std::vector<int> order;
    std::thread::id ranOn;
    {
        TeardownThread teardowns;
        teardowns.run([&] {
            go.wait();
            ranOn = std::this_thread::get_id();
            order.push_back(1);
        });
        teardowns.run([&] { order.push_back(2); });
        go.set();
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

// A loop's join, and the end of a teardown thread, from a task of a running loop.
TEST(TeardownThread, AWaitForAThreadOnALoopThreadStopsADebugBuild) {
#if defined(NDEBUG) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the check is a debug assertion; death tests fork, which ThreadSanitizer "
                    "does not follow";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        std::function<void()> wait;
    } cases[] = {
        {"another loop's join",
         [] {
             LibuvLoop other;
             other.start();
             other.stop();
             other.join();
         }},
        {"a teardown thread's end",
         [] {
             TeardownThread teardowns;
             teardowns.run([] {});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                LibuvLoop loop;
                loop.start();
                test::TestSignal done;
                loop.post([&] {
                    c.wait();
                    done.set();
                });
                done.wait();
                loop.stop();
                loop.join();
            },
            "a loop thread must not wait for a join");
    }
#endif
}

}  // namespace
}  // namespace velmora
