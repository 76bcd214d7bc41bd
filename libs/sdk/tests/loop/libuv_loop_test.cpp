#include "loop/libuv_loop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/test_signal.h"

namespace velmora {
namespace {

using Signal = test::TestSignal;

// Runs `work` on the loop thread and waits for it to return.
bool runOn(Loop& loop, const std::function<void()>& work) {
    Signal done;
    loop.post([&] {
        work();
        done.set();
    });
    return done.wait();
}

// Poll handles of socket watches: the loop's own wake-up, a poll handle too, is not counted.
int pollHandles(LibuvLoop& loop) {
    struct Walk {
        LibuvLoop* loop;
        int count;
    } walk{&loop, 0};
    uv_walk(
        loop.getUvLoop(),
        [](uv_handle_t* handle, void* arg) {
            auto* walk = static_cast<Walk*>(arg);
            if (handle->type == UV_POLL && !uv_is_closing(handle) && handle->data != walk->loop) {
                ++walk->count;
            }
        },
        &walk);
    return walk.count;
}

struct SocketPair {
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair() {
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

struct RunningLoop : ::testing::Test {
    void SetUp() override { loop.start(); }
    void TearDown() override {
        loop.stop();
        loop.join();
    }
    LibuvLoop loop;
};

TEST_F(RunningLoop, TaskPostedFromARunningTaskRunsInTheSamePass) {
    std::vector<std::string> order;
    Signal done;
    loop.post([&] {
        // A 0 ms timer fires on the next pass, so it orders after anything of this pass.
        loop.addTimer(Loop::invalidTimer(), 0, [&](Loop::TimerId) {
            order.push_back("timer");
            done.set();
        });
        loop.post([&] { order.push_back("posted"); });
    });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(order, (std::vector<std::string>{"posted", "timer"}));
}

// The kernel's count of the calling thread's write calls: /proc/thread-self/io "syscw".
long threadWriteCalls() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value) {
        if (key == "syscw:") {
            return value;
        }
    }
    ADD_FAILURE() << "no syscw in /proc/thread-self/io";
    return -1;
}

// Every step of a chain of work on one loop posts the next step to that loop. The drain runs
// each posted step, so raising the wake event for it (a write call each) is wasted work.
TEST_F(RunningLoop, ATaskPostingToItsOwnLoopRaisesNoWakeEvent) {
    constexpr int kSteps = 200;
    long before = 0;
    long after = 0;
    Signal done;
    std::function<void(int)> step = [&](int left) {
        if (left == 0) {
            after = threadWriteCalls();
            done.set();
            return;
        }
        loop.post([&step, left] { step(left - 1); });
    };
    loop.post([&] {
        before = threadWriteCalls();
        step(kSteps);
    });
    ASSERT_TRUE(done.wait());
    // Not 0: a sanitizer's runtime makes a few write calls of its own on the thread.
    EXPECT_LT(after - before, kSteps / 10);
}

TEST(LibuvLoop, TasksPostedBeforeStopRunAndLaterOnesAreDropped) {
    test::LogCapture log;
    LibuvLoop loop;
    bool beforeStart = false;
    loop.post([&] { beforeStart = true; });
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Task posted to a stopped loop dropped",
                             "velmora::Loop::post"));
    loop.start();

    Signal gate;
    std::atomic<int> ran{0};
    auto late = std::make_shared<bool>(false);
    loop.post([&gate] { gate.wait(); });  // keeps the loop busy while we stop
    for (int i = 0; i < 10; ++i) {
        loop.post([&] { ++ran; });
    }
    loop.stop();
    loop.post([late] { *late = true; });
    gate.set();
    loop.join();

    EXPECT_FALSE(beforeStart);
    EXPECT_EQ(ran.load(), 10);
    EXPECT_FALSE(*late);
    EXPECT_EQ(late.use_count(), 1);  // the dropped task is gone, not parked
}

TEST_F(RunningLoop, AZeroOrNegativeTimerFiresOnceAndItsIdIsSpentAfterwards) {
    for (const std::int64_t timeout : {0, -5}) {
        std::vector<Loop::TimerId> fired;
        Loop::TimerId first = Loop::invalidTimer();
        Loop::TimerId second = Loop::invalidTimer();
        Signal firstFired, secondFired;
        ASSERT_TRUE(runOn(loop, [&] {
            first = loop.addTimer(Loop::invalidTimer(), timeout, [&](Loop::TimerId id) {
                fired.push_back(id);
                firstFired.set();
            });
        }));
        ASSERT_TRUE(firstFired.wait()) << timeout;
        ASSERT_TRUE(runOn(loop, [&] {
            loop.removeTimer(first);  // already fired: no-op
            second = loop.addTimer(first, 0, [&](Loop::TimerId) { secondFired.set(); });
        }));
        ASSERT_TRUE(secondFired.wait());
        EXPECT_NE(first, Loop::invalidTimer());
        EXPECT_EQ(fired, std::vector<Loop::TimerId>{first});
        EXPECT_NE(second, first) << "a spent id must not come back to life";
    }
}

TEST_F(RunningLoop, ATimerArmedAfterLongWorkInAPassWaitsItsWholeTimeOut) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point armed;
    Clock::time_point firedAt;
    Signal fired;
    ASSERT_TRUE(runOn(loop, [&] {
        // Work that outlasts the time-out, in the pass that then arms the timer.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        armed = Clock::now();
        loop.addTimer(Loop::invalidTimer(), 200, [&](Loop::TimerId) {
            firedAt = Clock::now();
            fired.set();
        });
    }));
    ASSERT_TRUE(fired.wait());
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(firedAt - armed).count(), 200);
}

TEST_F(RunningLoop, ARemovedTimerNeverFires) {
    bool removedFired = false;
    Signal later;
    ASSERT_TRUE(runOn(loop, [&] {
        const Loop::TimerId removed =
            loop.addTimer(Loop::invalidTimer(), 10, [&](Loop::TimerId) { removedFired = true; });
        loop.removeTimer(removed);
        loop.addTimer(Loop::invalidTimer(), 100, [&](Loop::TimerId) { later.set(); });
    }));
    ASSERT_TRUE(later.wait());
    EXPECT_FALSE(removedFired);
}

TEST_F(RunningLoop, RearmingAPendingTimerKeepsItsIdAndCallbackAndFiresOnce) {
    int fired = 0;
    Loop::TimerId armed = Loop::invalidTimer();
    Loop::TimerId rearmed = Loop::invalidTimer();
    Signal firedOnce, sentinel;
    ASSERT_TRUE(runOn(loop, [&] {
        armed = loop.addTimer(Loop::invalidTimer(), 3'600'000, [&](Loop::TimerId) {
            ++fired;
            firedOnce.set();
        });
        rearmed = loop.addTimer(armed, 0, {});
    }));
    ASSERT_TRUE(firedOnce.wait());
    ASSERT_TRUE(runOn(loop, [&] {
        loop.addTimer(Loop::invalidTimer(), 20, [&](Loop::TimerId) { sentinel.set(); });
    }));
    ASSERT_TRUE(sentinel.wait());
    EXPECT_EQ(rearmed, armed);
    EXPECT_EQ(fired, 1);
}

TEST_F(RunningLoop, TwoAddSocketCallsKeepOneWatchAndReportTheRequestedBits) {
    SocketPair pair;
    const int watched = pair.fds[0];
    std::vector<std::pair<int, int>> seen;
    int handlesAfterSecondAdd = -1;
    Signal done;
    ASSERT_TRUE(runOn(loop, [&] {
        // Nothing to read yet: the first watch stays quiet.
        ASSERT_TRUE(loop.addSocket(watched, Loop::kReadable, [&](Loop::Socket s, int events) {
            seen.emplace_back(s, events);
            if (seen.size() == 1) {
                // Back to reading; the callback given first stays.
                loop.addSocket(watched, Loop::kReadable, {});
                ASSERT_EQ(write(pair.fds[1], "x", 1), 1);
            } else {
                loop.removeSocket(watched);
                done.set();
            }
        }));
        // Bits beyond readable/writable are ignored; an empty callback keeps the first one.
        ASSERT_TRUE(loop.addSocket(watched, Loop::kWritable | 0x40, {}));
        handlesAfterSecondAdd = pollHandles(loop);
    }));
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(handlesAfterSecondAdd, 1);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{watched, Loop::kWritable},
                                                      {watched, Loop::kReadable}}));
}

TEST_F(RunningLoop, APollFailureReachesTheCallbackAsAnErrorEvent) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // a pipe without a reader polls as an error
    int events = 0;
    Signal reported;
    ASSERT_TRUE(runOn(loop, [&] {
        ASSERT_TRUE(loop.addSocket(fds[1], Loop::kWritable, [&](Loop::Socket, int ready) {
            events = ready;
            loop.removeSocket(fds[1]);
            reported.set();
        }));
    }));
    ASSERT_TRUE(reported.wait());
    EXPECT_EQ(events, Loop::kSocketError);
    close(fds[1]);
}

TEST(LibuvLoop, StoppingWithPendingTimersAndWatchesClosesThemWithoutCallbacks) {
    SocketPair pair;
    auto captured = std::make_shared<int>(0);
    bool called = false;
    Loop::TimerId timer = Loop::invalidTimer();
    {
        LibuvLoop loop;
        loop.start();
        ASSERT_TRUE(runOn(loop, [&] {
            timer = loop.addTimer(Loop::invalidTimer(), 3'600'000,
                                  [&, captured](Loop::TimerId) { called = true; });
            ASSERT_TRUE(loop.addSocket(pair.fds[0], Loop::kReadable,
                                       [&, captured](Loop::Socket, int) { called = true; }));
            loop.stop();  // from the loop's own thread
        }));
        loop.join();
        EXPECT_EQ(captured.use_count(), 1);
        // What module destructors do once the loop has ended: harmless no-ops.
        EXPECT_TRUE(loop.isCurrentThread());
        loop.removeTimer(timer);
        loop.removeSocket(pair.fds[0]);
        EXPECT_EQ(loop.addTimer(Loop::invalidTimer(), 0, {}), Loop::invalidTimer());
        EXPECT_FALSE(loop.addSocket(pair.fds[0], Loop::kReadable, {}));
    }
    EXPECT_FALSE(called);
}

TEST(LibuvLoop, TimersArmedBeforeStartFireOnceItRuns) {
    LibuvLoop loop;
    Signal fired;
    ASSERT_NE(loop.getUvLoop(), nullptr);
    loop.addTimer(Loop::invalidTimer(), 0, [&](Loop::TimerId) { fired.set(); });
    loop.start();
    EXPECT_TRUE(fired.wait());
    loop.stop();
    loop.join();
}

TEST(LibuvLoop, IsCurrentThreadFollowsTheOwnerOfTheLoop) {
    LibuvLoop loop;
    auto onOtherThread = [&] {
        return std::async(std::launch::async, [&] { return loop.isCurrentThread(); }).get();
    };
    EXPECT_TRUE(loop.isCurrentThread());
    EXPECT_FALSE(onOtherThread());
    loop.start();
    bool onLoop = false;
    ASSERT_TRUE(runOn(loop, [&] { onLoop = loop.isCurrentThread(); }));
    EXPECT_TRUE(onLoop);
    EXPECT_FALSE(loop.isCurrentThread());
    loop.stop();
    loop.join();
    EXPECT_TRUE(loop.isCurrentThread());
}

TEST(LibuvLoop, CanBeStartedAgainAfterJoin) {
    LibuvLoop loop;
    for (int run = 0; run < 2; ++run) {
        loop.start();
        bool ran = false;
        EXPECT_TRUE(runOn(loop, [&] { ran = true; })) << run;
        EXPECT_TRUE(ran);
        loop.stop();
        loop.join();
    }
}

// Only a post that finds the queue empty wakes the loop; posts racing from several threads
// onto a busy queue must still all run.
TEST_F(RunningLoop, TasksPostedFromManyThreadsAllRun) {
    constexpr int kThreads = 4;
    constexpr int kTasksEach = 5000;
    std::atomic<int> ran{0};
    Signal allRan;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < kTasksEach; ++i) {
                loop.post([&] {
                    if (++ran == kThreads * kTasksEach) {
                        allRan.set();
                    }
                });
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    EXPECT_TRUE(allRan.wait());
    EXPECT_EQ(ran.load(), kThreads * kTasksEach);
}

// A task whose post raced with stop() can stay queued past the end of a run; posts of the next
// run then find the queue not empty and send no wake-up of their own.
TEST(LibuvLoop, ATaskLeftQueuedByAnEarlierRunRunsAfterRestart) {
    LibuvLoop loop;
    bool leftOver = false;
    // Queued the way a raced post leaves it: past the stopped check, with no loop to wake.
    loop.TaskManager::post([&] { leftOver = true; });
    loop.start();
    bool ran = false;
    EXPECT_TRUE(runOn(loop, [&] { ran = true; }));
    EXPECT_TRUE(leftOver);
    EXPECT_TRUE(ran);
    loop.stop();
    loop.join();
}

// Sets its signal when destroyed.
struct Sentinel {
    explicit Sentinel(Signal& s) : destroyed(s) {}
    ~Sentinel() { destroyed.set(); }
    Signal& destroyed;
};

TEST_F(RunningLoop, DeferredDeletionWaitsForTheNextPass) {
    Signal destroyed;
    bool aliveAfterTask = false;
    bool aliveInSamePass = false;
    std::weak_ptr<Sentinel> watch;
    loop.post([&] {
        auto sentinel = std::make_shared<Sentinel>(destroyed);
        watch = sentinel;
        loop.deferDelete(std::move(sentinel));
        aliveAfterTask = !watch.expired();
        loop.post([&] { aliveInSamePass = !watch.expired(); });
    });
    ASSERT_TRUE(destroyed.wait());
    EXPECT_TRUE(aliveAfterTask);
    EXPECT_TRUE(aliveInSamePass);
}

TEST(LibuvLoop, ASelfDeletingLoopThatNeverRanGoesAtOnce) {
    // No thread to wait for; LeakSanitizer checks that it is gone.
    std::make_unique<LibuvLoop>().release()->setSelfDeleting();
}

// A minimal back end, so the test can see the moment the object is deleted.
class ConditionLoop final : public ThreadedLoop {
public:
    explicit ConditionLoop(Signal& destroyed) : destroyed_(destroyed) {}
    ~ConditionLoop() override { destroyed_.set(); }

    void notify() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        wake_.notify_all();
    }
    bool addSocket(Socket, int, SocketCallback) override { return false; }
    void removeSocket(Socket) override {}
    TimerId addTimer(TimerId, std::int64_t, TimerCallback) override { return invalidTimer(); }
    void removeTimer(TimerId) override {}

private:
    void runOnce() override {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return woken_; });
            woken_ = false;
        }
        executeTasks();
    }
    void cleanup() override {}

    Signal& destroyed_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
};

TEST(ThreadedLoop, ASelfDeletingLoopDeletesItselfWhenItsThreadEnds) {
    Signal destroyed;
    auto owned = std::make_unique<ConditionLoop>(destroyed);
    owned->start();
    ConditionLoop* loop = owned.release();
    // As a finished link session does: from a task on the loop itself.
    loop->post([loop] {
        loop->setSelfDeleting();
        loop->stop();
    });
    EXPECT_TRUE(destroyed.wait());
}

}  // namespace
}  // namespace velmora
