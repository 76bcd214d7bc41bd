#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "loop/task_manager.h"

namespace velmora {

// An event loop: a task queue plus socket watches and one-shot timers, all run on one thread.
//
// Threads: post(), notify(), stop() and isRunning() may be called from any thread. Everything
// else (sockets, timers, deferDelete) must be called on the loop thread, see isCurrentThread().
// Callbacks of sockets and timers run on the loop thread, never inline in the arming call.
class Loop : public TaskManager {
public:
    using Socket = int;
    // Opaque timer id; invalidTimer() is the one value that names no timer.
    using TimerId = std::uint64_t;
    // (socket, ready events): a combination of kReadable, kWritable and kSocketError.
    using SocketCallback = std::function<void(Socket, int)>;
    using TimerCallback = std::function<void(TimerId)>;

    // Event bits; they match libcurl's CURL_CSELECT_IN/OUT/ERR so they pass straight through.
    static constexpr int kReadable = 1;
    static constexpr int kWritable = 2;
    // Only ever reported: the back end failed to poll the socket; polling has stopped.
    static constexpr int kSocketError = 4;

    Loop();
    ~Loop() override;

    // Drops the task (logged at debug level) when the loop is stopped, which includes a loop
    // that has not been started yet; otherwise queues it as TaskManager::post does.
    void post(Task task) override;

    // Starts the loop thread and returns once the loop runs; does nothing when it runs already.
    virtual void start() = 0;
    // Marks the loop stopped and wakes it. Tasks posted before stop() still run; the loop thread
    // then closes every socket watch and timer (their callbacks do not run) and ends.
    virtual void stop() = 0;
    // Waits for the loop thread to end. Misuse (no thread, or called on the loop thread) is
    // fatal, as with std::thread; debug builds also stop a join on any loop's thread, whose own
    // loop would wait meanwhile (assertNotOnLoopThread).
    virtual void join() = 0;

    // Watches `socket` for the readable/writable bits of `events` (other bits are ignored).
    // A second call for the same socket keeps one watch, restarts polling with the new events
    // and replaces the callback when a non-empty one is given. Returns false (logged) when the
    // back end refuses the socket; the socket is then not watched.
    virtual bool addSocket(Socket socket, int events, SocketCallback callback) = 0;
    // Stops watching; unknown sockets are a no-op. Safe from inside the socket's own callback.
    virtual void removeSocket(Socket socket) = 0;

    // Arms a one-shot timer of `timeoutMs` (negative counts as 0) and returns its id. With the
    // id of a pending timer that timer is re-armed (and its callback replaced when a non-empty
    // one is given); any other id creates a new timer. The callback runs at most once, after
    // which the id names no timer. Returns invalidTimer() (logged) when the back end fails.
    virtual TimerId addTimer(TimerId timer, std::int64_t timeoutMs, TimerCallback callback) = 0;
    // Stops the timer; its callback never runs. Unknown or fired ids are a no-op.
    virtual void removeTimer(TimerId timer) = 0;

    // Thread that runs the loop: the constructing thread until the loop thread starts, and no
    // thread (a default id) once it has ended.
    virtual std::thread::id getThreadId() const;
    // True while the loop is not stopped.
    virtual bool isRunning() const;
    // True on the thread allowed to touch the loop's state: the loop thread while one runs,
    // the constructing thread before start, and any thread after the loop thread ended
    // (whoever joined it owns the loop again).
    bool isCurrentThread() const;
    // True on a thread that runs the body of any loop of this process. Such a thread must not
    // wait for another thread to end: every task of its loop would wait meanwhile.
    static bool isAnyLoopThread();

    static constexpr TimerId invalidTimer() { return 0; }

    // Posts `task` to `taskManager`, or runs it on the calling thread before returning when
    // `taskManager` is null.
    static void runOnLoop(TaskManager* taskManager, Task task);

    // Keeps `object` alive until the start of the next loop pass (or until the loop ends), for
    // objects that finish while one of their own callbacks is still on the stack.
    // Loop thread only.
    void deferDelete(std::shared_ptr<void> object);
    template <class T>
    void deferDelete(std::unique_ptr<T> object) {
        deferDelete(std::shared_ptr<void>(std::move(object)));
    }

protected:
    // Destroys what deferDelete() holds; objects deferred meanwhile wait for the next call.
    void clearDeferredDeletes();
    void setThreadId(std::thread::id id);
    // Marks the calling thread as running `loop`'s body (null: no loop any more).
    static void setLoopOfThisThread(const Loop* loop);

    // True at construction; read and written from any thread.
    std::atomic<bool> stopped_{true};

private:
    std::atomic<std::thread::id> threadId_;
    std::vector<std::shared_ptr<void>> deferred_;
};

// Entry check of a loop-only class: debug builds stop when called off `loop`'s thread. A null
// loop (an owner that runs everything inline, as some tests do) passes.
inline void assertLoopThread([[maybe_unused]] const Loop* loop) {
    assert(loop == nullptr || loop->isCurrentThread());
}

// Entry check of whatever waits for a thread to end (a loop's join, a teardown's wait): debug
// builds stop when called on a loop thread.
inline void assertNotOnLoopThread() {
    assert(!Loop::isAnyLoopThread() && "a loop thread must not wait for a join");
}

}  // namespace velmora
