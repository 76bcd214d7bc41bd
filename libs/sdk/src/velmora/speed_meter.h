#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace velmora {

// A byte rate over a sliding window: the bytes added during the last 10 × seconds tenths of a
// second (the current tenth included), divided by the window's length in seconds. Within one
// tenth of a second the old samples are dropped once, so repeated reads in that tenth agree.
//
// Threads: every operation takes the meter's mutex; writers and readers may be on different
// loops.
class SpeedMeter {
public:
    // Current time in tenths of a second; only differences matter.
    using Clock = std::function<std::int64_t()>;

    // The system clock in tenths of a second.
    static std::int64_t systemTenths();

    // `seconds` is the window's length and the rate's divisor. The clock is replaceable so that
    // tests can step time.
    explicit SpeedMeter(std::uint32_t seconds, Clock clock = &SpeedMeter::systemTenths);
    SpeedMeter(const SpeedMeter&) = delete;
    SpeedMeter& operator=(const SpeedMeter&) = delete;

    // Adds the bytes at the current time; 0 bytes change nothing.
    void addBytes(std::uint32_t count);
    // Bytes per second over the window.
    std::uint64_t getSpeed();
    std::uint32_t getWindow() const { return seconds_; }

private:
    void prune();  // REQUIRES: mutex_ held

    const std::uint32_t seconds_;
    const std::int64_t window_;
    // A zero-second meter would divide by zero; it measures over one second instead.
    const std::uint64_t divisor_;
    const Clock clock_;

    std::mutex mutex_;
    // Bytes per tenth of a second. 64-bit so that a burst within one tenth cannot wrap the sample
    // and leave the total wrong after it expires.
    std::map<std::int64_t, std::uint64_t> samples_;
    std::uint64_t total_ = 0;
    std::int64_t now_ = 0;
    std::int64_t lastPruned_ = 0;
    std::uint64_t speed_ = 0;
};

}  // namespace velmora
