#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace velmora {

// Paces the pieces of one direction's traffic to a limit in bytes per second. A piece is let
// through whenever the pieces before it have been paid for at the limit, whatever its size,
// and its own bytes are then owed: the next piece waits until they are paid. So a piece larger
// than a second's worth of the limit (libcurl hands over up to 64 KiB at once) still passes,
// and over many pieces the rate comes to the limit.
//
// A paid-for time up to kCredit in the past counts as now, so the delay of a timer that
// resumes a paused transfer is not lost to the rate; after a longer pause no more than that
// burst is let through at once.
//
// Threads: one user at a time (the network loop).
class SpeedLimit {
public:
    // Current time in microseconds; only differences matter.
    using Clock = std::function<std::int64_t()>;
    static constexpr std::int64_t kCredit = 100000;

    // A steady clock in microseconds.
    static std::int64_t steadyMicros() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    explicit SpeedLimit(Clock clock = &SpeedLimit::steadyMicros) : clock_(std::move(clock)) {}

    // 0 when a piece of `n` bytes may go now under `limit` bytes per second (the piece is then
    // owed); otherwise the microseconds until it may go (nothing is owed).
    std::int64_t admit(std::uint64_t limit, std::size_t n) {
        const std::int64_t now = clock_();
        if (limit != limit_) {
            // What was owed at another limit does not hold back the new one.
            limit_ = limit;
            paidUntil_ = 0;
        }
        if (paidUntil_ > now) return paidUntil_ - now;
        const std::int64_t from = paidUntil_ > now - kCredit ? paidUntil_ : now - kCredit;
        paidUntil_ = from + static_cast<std::int64_t>(static_cast<std::uint64_t>(n) * 1000000u /
                                                      (limit != 0 ? limit : 1));
        return 0;
    }

private:
    Clock clock_;
    std::uint64_t limit_ = 0;
    std::int64_t paidUntil_ = 0;
};

}  // namespace velmora
