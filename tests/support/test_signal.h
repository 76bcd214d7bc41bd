#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmora::test {

// A one-shot signal between threads with a bounded wait: tests never hang on a lost wake-up.
// set() touches nothing after it releases the lock, so the waiter may destroy the signal as
// soon as wait() returns.
class TestSignal {
public:
    void set() {
        std::lock_guard lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }

    // True once set(); false after `timeout` (generous: the machine is shared).
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return set_; });
    }

    bool isSet() {
        std::lock_guard lock(mutex_);
        return set_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace velmora::test
