/*
 * Measures throughput over a sliding window. addBytes() files each count under the current clock
 * reading, and prune() drops samples the window has passed and sets the speed to the remaining
 * total divided by the seconds.
 */
#include "velmora/speed_meter.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace velmora {

std::int64_t SpeedMeter::systemTenths() {
    using Tenths = std::chrono::duration<std::int64_t, std::deci>;
    return std::chrono::duration_cast<Tenths>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Example: 5 seconds give a window of 50 tenths and a divisor of 5. 0 seconds keep the divisor at
// 1, so the speed is never divided by zero.
SpeedMeter::SpeedMeter(std::uint32_t seconds, Clock clock)
    : seconds_(seconds),
      window_(std::int64_t{10} * seconds),
      divisor_(std::max<std::uint64_t>(seconds, 1)),
      clock_(std::move(clock)) {}

void SpeedMeter::addBytes(std::uint32_t count) {
    if (count == 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    now_ = clock_();
    samples_[now_] += count;
    total_ += count;
    speed_ = total_ / divisor_;
    prune();
}

std::uint64_t SpeedMeter::getSpeed() {
    std::lock_guard lock(mutex_);
    now_ = clock_();
    prune();
    return speed_;
}

void SpeedMeter::prune() {
    // Ages change only when the clock reading moves, so a repeat reading skips the scan.
    if (now_ == lastPruned_) {
        return;
    }
    // Unsigned age: a sample from the future (the clock stepped back) counts as expired.
    while (!samples_.empty() && static_cast<std::uint64_t>(now_ - samples_.begin()->first) >=
                                    static_cast<std::uint64_t>(window_)) {
        total_ -= samples_.begin()->second;
        samples_.erase(samples_.begin());
    }
    lastPruned_ = now_;
    speed_ = total_ / divisor_;
}

}  // namespace velmora
