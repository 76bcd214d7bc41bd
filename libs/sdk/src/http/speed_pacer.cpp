/*
 * Connects the two SpeedLimits to libcurl's pause and resume. throttle records a transfer it
 * refuses in paused_ and arms one loop timer. onTimer resumes them all, and any that are still
 * early come back through throttle. forget drops an ended transfer, and the timer goes with the
 * last one.
 */
#include "http/speed_pacer.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace velmora {

bool SpeedPacer::throttle(void* key, CURL* easy, Direction direction, std::uint64_t limit,
                          std::size_t n) {
    SpeedLimit& pace = direction == Direction::kUpload ? uploadPace_ : downloadPace_;
    const std::int64_t wait = pace.admit(limit, n);
    if (wait == 0) {
        return false;
    }
    // emplace leaves an existing entry for the same key as it is.
    paused_.emplace(key, easy);
    arm(wait);
    return true;
}

void SpeedPacer::forget(void* key) {
    paused_.erase(key);
    if (paused_.empty()) {
        disarm();
    }
}

void SpeedPacer::disarm() {
    if (timer_ != Loop::invalidTimer()) {
        loop_->removeTimer(timer_);
        timer_ = Loop::invalidTimer();
    }
}

void SpeedPacer::arm(std::int64_t waitMicros) {
    const std::int64_t due = SpeedLimit::steadyMicros() + waitMicros;
    if (timer_ != Loop::invalidTimer()) {
        // An armed timer that fires no later than the new wait already covers it.
        if (timerDue_ <= due) {
            return;
        }
        loop_->removeTimer(timer_);
    }
    timerDue_ = due;
    // Rounded up to whole milliseconds, at least 1. For example, 1500 µs gives 2 ms and 200 µs
    // gives 1 ms.
    timer_ =
        loop_->addTimer(Loop::invalidTimer(), std::max<std::int64_t>(1, (waitMicros + 999) / 1000),
                        guard_.wrap([this](Loop::TimerId) { onTimer(); }));
}

void SpeedPacer::onTimer() {
    // Cleared first, so that a transfer that pauses again while being resumed arms a new timer
    // through arm().
    timer_ = Loop::invalidTimer();
    // Every paused transfer tries once: one that must still wait pauses again and re-arms the
    // timer. A transfer released meanwhile has left the set and is skipped.
    const std::vector<std::pair<void*, CURL*>> waiting(paused_.begin(), paused_.end());
    for (const auto& [key, easy] : waiting) {
        // Erased before the resume, so that a re-pause during curl_easy_pause inserts the entry
        // again.
        if (paused_.erase(key) != 0) {
            curl_easy_pause(easy, CURLPAUSE_CONT);
        }
    }
}

}  // namespace velmora
