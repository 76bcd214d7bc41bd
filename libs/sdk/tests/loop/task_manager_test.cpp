/*
 * Tests the queue rules of TaskManager and SynchronousTaskManager, and how Loop::runOnLoop and
 * Module choose between running a task inline and queuing it. TaskManager holds posts until
 * executeTasks drains them, and that drain also runs tasks posted during it. It calls its notify
 * callable on each post and drops queued tasks unrun when destroyed. SynchronousTaskManager runs
 * each post at once on the posting thread.
 */
#include "loop/task_manager.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loop/loop.h"
#include "loop/module.h"
#include "loop/synchronous_task_manager.h"

namespace velmora {
namespace {

TEST(TaskManager, TaskPostedFromARunningTaskRunsInTheSameCall) {
    TaskManager manager;
    std::vector<std::string> ran;
    manager.post([&] {
        ran.push_back("first");
        manager.post([&] { ran.push_back("posted from first"); });
    });
    manager.post([&] { ran.push_back("second"); });
    manager.executeTasks();
    // "second" was queued before "first" ran, so the task posted from inside first goes behind it.
    // It still runs within this same executeTasks call.
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "posted from first"}));
}

TEST(TaskManager, NotifiesOnEveryPostEvenAnEmptyTask) {
    int wakeUps = 0;
    TaskManager manager([&] { ++wakeUps; });
    manager.post([] {});
    // An empty std::function still counts as a post, so wake-ups equal posts: 2.
    manager.post({});
    EXPECT_EQ(wakeUps, 2);
}

TEST(TaskManager, DestroyingItDropsQueuedTasksWithoutRunningThem) {
    auto alive = std::make_shared<int>(0);
    bool ran = false;
    {
        TaskManager manager;
        manager.post([alive, &ran] { ran = true; });
        // The queued task holds a copy of alive, so use_count is 2. It drops back to 1 once
        // destroying the manager frees the task.
        EXPECT_EQ(alive.use_count(), 2);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(alive.use_count(), 1);
}

TEST(SynchronousTaskManager, RunsATaskOnThePostingThreadBeforePostReturns) {
    SynchronousTaskManager manager;
    std::thread::id ranOn;
    manager.post([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(SynchronousTaskManager, ATaskPostedFromATaskRunsBeforeTheOuterPostReturns) {
    SynchronousTaskManager manager;
    std::vector<int> ran;
    manager.post([&] {
        manager.post([&] { ran.push_back(2); });
        ran.push_back(1);
    });
    // The inner post runs inside the outer task, so both entries are present by the time the outer
    // post returns.
    EXPECT_EQ(ran.size(), 2u);
}

// Without a task manager the task runs before the call returns; with one it waits in the queue.
TEST(RunOnLoop, RunsInlineOnlyWithoutATaskManager) {
    struct Case {
        bool withManager;
        bool ranBeforeReturn;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        TaskManager manager;
        // A null target means there is no manager, so each of the three ways must run the task
        // inline.
        TaskManager* target = c.withManager ? &manager : nullptr;
        const Module module(target);
        for (int how = 0; how < 3; ++how) {
            bool ran = false;
            auto task = [&ran] { ran = true; };
            if (how == 0) {
                Loop::runOnLoop(target, task);
            } else if (how == 1) {
                module.runOrPost(task);
            } else {
                Module::runOrPostTo(target, task);
            }
            EXPECT_EQ(ran, c.ranBeforeReturn)
                << "with manager " << c.withManager << ", way " << how;
            // Draining after each way lets the queued case run its task too, so ran ends true in
            // both cases. With a null target the drain finds nothing.
            manager.executeTasks();
            EXPECT_TRUE(ran);
        }
    }
}

}  // namespace
}  // namespace velmora
