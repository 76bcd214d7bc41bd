#include "loop/teardown_thread.h"

#include "loop/loop.h"

namespace velmora {

TeardownThread::TeardownThread() = default;

TeardownThread::~TeardownThread() {
    assertNotOnLoopThread();
    bool started;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        started = thread_.joinable();
        queued_.notify_all();
    }
    // The teardowns still queued run before the thread ends.
    if (started) thread_.join();
}

void TeardownThread::run(Teardown teardown) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(teardown));
    if (!thread_.joinable()) {
        thread_ = std::thread(&TeardownThread::work, this);
    }
    queued_.notify_all();
}

void TeardownThread::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Teardown next = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        next();
        // Whatever the teardown captured goes here too, off the lock.
        next = nullptr;
        lock.lock();
    }
}

}  // namespace velmora
