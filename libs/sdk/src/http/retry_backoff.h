#pragma once
#include <cstdint>

namespace velmora {

// Retry timing of the HTTP module.

// Longest wait before a retry, for the back-off and for a fixed delay alike.
constexpr std::uint64_t kMaxRetryDelayMs = 60000;
// Largest value of the jitter source.
constexpr std::int32_t kJitterRandomMax = 32767;

// Delay before the next attempt after `retries` failures (this one included): `fixedDelayMs`
// when not 0, else 64 ms << min(retries, 20) plus up to a quarter of that, scaled by
// randomValue / kJitterRandomMax; capped at kMaxRetryDelayMs.
std::uint64_t retryDelayMs(std::int32_t retries, std::uint64_t fixedDelayMs,
                           std::int32_t randomValue);

// The next value, 0..kJitterRandomMax, of a process-wide pseudo-random source (a linear
// congruential generator, seeded from std::random_device). Any thread.
std::int32_t nextJitterRandom();
// Restarts the jitter source from `seed`, so that tests see a known sequence.
void seedJitterRandom(std::uint32_t seed);

}  // namespace velmora
