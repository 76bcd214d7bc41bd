#include "loop/threaded_loop.h"

#include <spdlog/spdlog.h>

#include "velmora/log_site.h"

namespace velmora {

ThreadedLoop::ThreadedLoop() = default;

ThreadedLoop::~ThreadedLoop() = default;

void ThreadedLoop::start() {
    if (!stopped_.load()) {
        return;
    }
    std::unique_lock lock(mutex_);
    threadLive_ = true;
    // Assigning over a thread that was neither joined nor detached terminates: that is misuse.
    thread_ = std::thread(&ThreadedLoop::loop, this);
    started_.wait(lock, [this] { return !stopped_.load(); });
}

void ThreadedLoop::stop() {
    if (!stopped_.exchange(true)) {
        notify();
    }
}

void ThreadedLoop::join() {
    // A loop thread waiting here holds up every task of its own loop (its own thread would never
    // end): a join belongs on a thread that runs no loop.
    assertNotOnLoopThread();
    thread_.join();
}

void ThreadedLoop::setSelfDeleting() {
    std::unique_lock lock(mutex_);
    if (threadLive_) {
        selfDeleting_ = true;
        thread_.detach();
        return;
    }
    lock.unlock();
    if (thread_.joinable()) {
        thread_.join();  // the body has already returned, this does not block
    }
    delete this;
}

void ThreadedLoop::loop() {
    setLoopOfThisThread(this);
    initialize();
    {
        std::lock_guard lock(mutex_);
        stopped_.store(false);
        started_.notify_all();
    }
    while (!stopped_.load()) {
        runOnce();
    }
    cleanup();
    setLoopOfThisThread(nullptr);
    setThreadId(std::thread::id());
    bool selfDeleting;
    {
        std::lock_guard lock(mutex_);
        threadLive_ = false;
        selfDeleting = selfDeleting_;
    }
    if (selfDeleting) {
        logAt("velmora::ThreadedLoop::loop", spdlog::level::debug, "Self-deleting threaded loop");
        delete this;
    }
}

void ThreadedLoop::initialize() {
    setThreadId(std::this_thread::get_id());
}

bool ThreadedLoop::hasLiveThread() {
    std::lock_guard lock(mutex_);
    return threadLive_;
}

}  // namespace velmora
