#include "support/run_on_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace velmora::test {

namespace {
// One task of runOnLoop, shared by the waiter and the task: a waiter that gives up before the
// task starts tells it to skip its body.
struct LoopTurn {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool done = false;
    bool abandoned = false;
};
}  // namespace

bool runOnLoop(Loop& loop, const std::function<void()>& body, std::chrono::milliseconds ceiling,
               const char* what) {
    auto turn = std::make_shared<LoopTurn>();
    loop.post([turn, &body] {
        {
            std::lock_guard lock(turn->mutex);
            if (turn->abandoned) return;
            turn->started = true;
        }
        body();
        std::lock_guard lock(turn->mutex);
        turn->done = true;
        turn->changed.notify_all();
    });
    std::unique_lock lock(turn->mutex);
    if (turn->changed.wait_for(lock, ceiling, [&] { return turn->done; })) return true;
    if (!turn->started) {
        turn->abandoned = true;
        ADD_FAILURE() << what << " did not run the task within " << ceiling.count() << " ms";
        return false;
    }
    turn->changed.wait(lock, [&] { return turn->done; });
    return true;
}

}  // namespace velmora::test
