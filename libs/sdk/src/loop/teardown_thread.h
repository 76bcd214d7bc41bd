#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora {

// A thread of its own for teardowns that wait for other threads to end (a link session's loops
// are stopped and joined there), so that no loop waits for a join. Teardowns run one after
// another, in the order they were handed over; the thread starts with the first one.
//
// Threads: run() from any thread, a teardown included. The destructor waits until every
// teardown handed over has returned and the thread has ended, so nothing of them runs once the
// owner is gone; it must run on a thread that runs no loop (checked in debug builds).
class TeardownThread {
public:
    using Teardown = std::function<void()>;

    TeardownThread();
    ~TeardownThread();
    TeardownThread(const TeardownThread&) = delete;
    TeardownThread& operator=(const TeardownThread&) = delete;

    // Queues `teardown`; it runs on the teardown thread, never inline.
    void run(Teardown teardown);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Teardown> queue_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace velmora
