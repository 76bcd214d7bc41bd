#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "loop/loop.h"

namespace velmora {

// A loop that runs on a thread of its own. The thread body: initialize(), then runOnce() until
// stopped, then cleanup(). A back end supplies those three and notify().
//
// Lifecycle: constructed (stopped) -> start() -> stop() -> join(). The loop must be joined or
// made self-deleting before it is destroyed; destroying it with a joinable thread is fatal.
class ThreadedLoop : public Loop {
public:
    ThreadedLoop();
    ~ThreadedLoop() override;

    void start() override;
    void stop() override;
    void join() override;

    // Hands ownership of this loop to the loop itself: the thread is detached and the object
    // deletes itself once its thread ends (logging "Self-deleting threaded loop"), or at once
    // when no thread runs. The caller must let go of its pointer first (unique_ptr::release)
    // and must not touch the loop afterwards. Any thread, including the loop's own.
    virtual void setSelfDeleting();

protected:
    // The thread body.
    virtual void loop();
    // One pass of the back end; returns when the back end was told to stop.
    virtual void runOnce() = 0;
    // On the loop thread, before the loop is marked running. Overrides call this first.
    virtual void initialize();
    // On the loop thread, after the last pass: closes what the back end still holds.
    virtual void cleanup() = 0;

    // True while a loop thread runs its body (from start() until cleanup() has returned).
    bool hasLiveThread();

private:
    std::thread thread_;
    std::condition_variable started_;
    std::mutex mutex_;
    bool selfDeleting_ = false;
    bool threadLive_ = false;
};

}  // namespace velmora
