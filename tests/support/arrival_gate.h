#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmora::test {

// Holds each caller of arrive() until `count` callers have arrived since the last reset(), or
// until open(). Two processes' requests are made to meet so that the work each does after its
// answer starts at one moment however the machine schedules them; the test opens the gate once
// one of them can no longer arrive (it has ended), so a caller never waits for a partner that
// will not come. A caller waits two minutes at most, so a lost partner never hangs a test.
//
// Threads: every method may be called from any thread.
class ArrivalGate {
public:
    explicit ArrivalGate(int count) : count_(count) {}

    void arrive() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::minutes(2), [this] { return open_ || arrived_ >= count_; });
    }

    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    // For the next meeting; no caller may still be waiting.
    void reset() {
        std::lock_guard lock(mutex_);
        arrived_ = 0;
        open_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const int count_;
    int arrived_ = 0;
    bool open_ = false;
};

}  // namespace velmora::test
