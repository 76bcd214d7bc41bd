#pragma once
#include <curl/curl.h>

#include <cstdint>
#include <map>

#include "http/speed_limit.h"
#include "loop/lifetime_guard.h"
#include "loop/loop.h"

namespace velmora {

// Paces the transport's pieces under the bandwidth limits, one SpeedLimit per direction: a
// transfer whose piece must wait is paused (libcurl's pause return) and one timer resumes
// every paused transfer once the earliest wait is over; one that must still wait pauses again.
//
// Threads: the network loop only; the timer fires there and never once this object is gone.
class SpeedPacer {
public:
    enum class Direction { kUpload, kDownload };

    explicit SpeedPacer(Loop* networkLoop) : loop_(networkLoop) {}
    SpeedPacer(const SpeedPacer&) = delete;
    SpeedPacer& operator=(const SpeedPacer&) = delete;

    // Limit check of one piece of `n` bytes under `limit` bytes a second: true when the
    // transfer (`key`, with its handle `easy`) must pause; the timer then resumes it.
    bool throttle(void* key, CURL* easy, Direction direction, std::uint64_t limit, std::size_t n);
    // The transfer ends: it is resumed no more, and the timer goes with the last paused one.
    void forget(void* key);
    bool isTimerArmed() const { return timer_ != Loop::invalidTimer(); }
    void disarm();

private:
    // Arms the timer to fire in `waitMicros` (sooner, when it is armed for later).
    void arm(std::int64_t waitMicros);
    void onTimer();

    Loop* const loop_;
    Loop::TimerId timer_ = Loop::invalidTimer();
    std::int64_t timerDue_ = 0;  // SpeedLimit::steadyMicros() when it fires
    SpeedLimit uploadPace_;
    SpeedLimit downloadPace_;
    // Paused transfers by key, with their handles.
    std::map<void*, CURL*> paused_;
    // Last: the timer's callback ends before the members above go.
    LifetimeGuard guard_;
};

}  // namespace velmora
