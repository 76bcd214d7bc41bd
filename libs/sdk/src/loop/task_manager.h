#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "velmora/shared_ownership.h"

namespace velmora {

// A queue of tasks run by whoever owns the manager (an event loop's thread, or the posting
// thread for a synchronous manager). Work crosses threads only as tasks posted here.
//
// Thread safety: post() and notify() may be called from any thread; executeTasks() is called
// by the owner only. No lock is held while a task runs, so a task may post further tasks.
// A caller may lend its own task manager to the SDK, hence SharedOwnership.
class TaskManager : public SharedOwnership {
public:
    using Task = std::function<void()>;

    // `wakeUp`, when set, is called by notify() after every post; it is fixed for the
    // manager's lifetime so notify() needs no lock to read it.
    explicit TaskManager(std::function<void()> wakeUp = {});
    // Destroys queued tasks without running them, then the wake-up hook.
    virtual ~TaskManager();

    // Tells the owner that tasks are waiting: calls the wake-up hook when one is set.
    virtual void notify();

    // Runs queued tasks one at a time, in posting order, until the queue is empty; tasks
    // posted while it runs are executed in the same call. Owner's thread only.
    virtual void executeTasks();

    // Appends a non-empty task (an empty one is ignored) and then calls notifyPosted().
    virtual void post(Task task);

protected:
    // Called by post() after every call. `queueWasEmpty` is true when the queue held nothing
    // before this post (also for an ignored empty task). Calls notify(); an owner that drains
    // until it finds the queue empty may skip the wake-up when the queue was not empty, since
    // the post that filled it has already woken the owner.
    virtual void notifyPosted(bool queueWasEmpty);

private:
    std::mutex mutex_;
    std::deque<Task> tasks_;
    const std::function<void()> wakeUp_;
};

}  // namespace velmora
