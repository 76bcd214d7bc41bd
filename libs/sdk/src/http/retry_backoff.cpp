/*
 * Works out retry waits and feeds them jitter from one shared pseudo-random state. A caller takes
 * a value from nextJitterRandom and passes it to retryDelayMs; tests call seedJitterRandom first
 * to fix the sequence.
 */
#include "http/retry_backoff.h"

#include <algorithm>
#include <atomic>
#include <random>

namespace velmora {

namespace {

std::atomic<std::uint32_t>& jitterState() {
    static std::atomic<std::uint32_t> state{std::random_device{}()};
    return state;
}

std::uint32_t step(std::uint32_t state) {
    return state * 214013u + 2531011u;
}

}  // namespace

std::uint64_t retryDelayMs(std::int32_t retries, std::uint64_t fixedDelayMs,
                           std::int32_t randomValue) {
    std::uint64_t delay = fixedDelayMs;
    if (delay == 0) {
        // Negative retries count as 0 (64 ms). For example, retries 3 with randomValue 32767 gives
        // 512 + 128 = 640 ms. From retries 10 on (65536 ms), the cap decides.
        std::uint64_t base = std::uint64_t{64} << std::clamp(retries, 0, 20);
        double r = static_cast<double>(std::clamp(randomValue, 0, kJitterRandomMax)) /
                   static_cast<double>(kJitterRandomMax);
        delay = base + static_cast<std::uint64_t>(static_cast<double>(base) * 0.25 * r);
    }
    return std::min(delay, kMaxRetryDelayMs);
}

std::int32_t nextJitterRandom() {
    auto& state = jitterState();
    std::uint32_t current = state.load(std::memory_order_relaxed);
    // On failure, compare_exchange_weak reloads current, so each caller advances the state exactly
    // once, even under contention.
    while (!state.compare_exchange_weak(current, step(current), std::memory_order_relaxed)) {
    }
    // Bits 16..30 of the new state, hence 0..32767.
    return static_cast<std::int32_t>((step(current) >> 16) & 0x7fff);
}

void seedJitterRandom(std::uint32_t seed) {
    jitterState().store(seed, std::memory_order_relaxed);
}

}  // namespace velmora
