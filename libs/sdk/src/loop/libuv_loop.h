#pragma once

#include <map>
#include <memory>
#include <mutex>

#include <uv.h>

#include "loop/threaded_loop.h"

namespace velmora {

// The event loop on libuv: tasks arrive through a wake event watched by a uv_poll_t, sockets are
// uv_poll_t watches and timers uv_timer_t handles, all on the loop thread.
//
// The wake-up is not libuv's uv_async_t: its receiving side spins (and yields) while a sender
// is between marking the handle and finishing its write, and on a few busy cores the sender is
// often preempted right there, so the loop burnt its time slice waiting.
//
// The libuv loop exists from construction (so modules built before start() can take
// getUvLoop() and arm timers on the constructing thread) and is closed when the loop thread
// ends, after every handle has been closed.
class LibuvLoop final : public ThreadedLoop {
public:
    LibuvLoop();
    // Stops the loop first; it must have been joined (or be self-deleting).
    ~LibuvLoop() override;

    // Raises the wake event; safe from any thread, a no-op while no loop thread runs.
    void notify() override;

    bool addSocket(Socket socket, int events, SocketCallback callback) override;
    void removeSocket(Socket socket) override;
    TimerId addTimer(TimerId timer, std::int64_t timeoutMs, TimerCallback callback) override;
    void removeTimer(TimerId timer) override;

    // The libuv loop the loop thread runs; file operations are issued on it from that thread.
    // Not owned by the caller; valid for the lifetime of this object.
    uv_loop_t* getUvLoop();

private:
    struct SocketWatch;
    struct TimerRecord;

    // Wakes the loop only for a post that found the queue empty: the drain runs until the
    // queue is empty, so a task queued behind others is run by the wake-up of the first. A task
    // of the drain that posts to its own loop needs none either: the same drain runs it.
    void notifyPosted(bool queueWasEmpty) override;
    void initialize() override;
    void runOnce() override;
    void cleanup() override;

    static void onWakeUp(uv_poll_t* handle, int status, int events);
    static void onPoll(uv_poll_t* handle, int status, int events);
    static void onTimer(uv_timer_t* handle);
    // Closes every socket watch, timer and stray handle, runs the close callbacks and closes
    // the libuv loop.
    void closeUvLoop();
    void closeWakeUp();

    // Guards wakeUp_ and wakeEvent_ between notify() on any thread and their closing on the
    // loop thread.
    std::mutex wakeUpMutex_;
    uv_poll_t* wakeUp_ = nullptr;
    int wakeEvent_ = -1;
    uv_loop_t uvLoop_;
    bool uvLoopOpen_ = false;
    // True while the loop thread drains the queue; read and written on that thread only.
    bool draining_ = false;
    std::map<Socket, std::unique_ptr<SocketWatch>> sockets_;
    std::map<TimerId, std::unique_ptr<TimerRecord>> timers_;
    TimerId lastTimer_ = invalidTimer();
};

}  // namespace velmora
