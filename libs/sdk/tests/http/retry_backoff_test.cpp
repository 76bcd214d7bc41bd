/*
 * Checks the retry delay and its seeded jitter source. With no fixed delay, the window starts at
 * 64 ms doubled once per retry. A random value from 0 to kJitterRandomMax widens it by up to a
 * quarter, and the result is capped at 60000 ms.
 */
#include "http/retry_backoff.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora {
namespace {

TEST(RetryBackoff, DelayWindowsByFailureCount) {
    struct Case {
        std::int32_t retries;
        std::uint64_t low;   // with random value 0
        std::uint64_t high;  // with random value 32767
    };
    // For retry 9, 64 << 9 = 32768, and adding a quarter at the top random value gives 40960,
    // still under the cap. For retry 10, 65536 is over the cap, so both ends clamp to 60000. Retry
    // 0 still gives 64 to 80.
    const Case cases[] = {
        {1, 128, 160},        {2, 256, 320},        {3, 512, 640},
        {8, 16384, 20480},    {9, 32768, 40960},    {10, 60000, 60000},
        {20, 60000, 60000},   {25, 60000, 60000},   {0, 64, 80},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(retryDelayMs(c.retries, 0, 0), c.low) << c.retries;
        EXPECT_EQ(retryDelayMs(c.retries, 0, kJitterRandomMax), c.high) << c.retries;
    }
}

TEST(RetryBackoff, FixedDelayIsUsedAndCapped) {
    // A nonzero fixed delay replaces the window and ignores the random value, but it is still held
    // to the 60000 ms cap.
    EXPECT_EQ(retryDelayMs(1, 500, 12345), 500u);
    EXPECT_EQ(retryDelayMs(7, 90000, 0), 60000u);
}

TEST(RetryBackoff, SeededSourceGivesInWindowDelays) {
    seedJitterRandom(1);
    std::set<std::int32_t> values;
    for (int i = 0; i < 1000; ++i) {
        std::int32_t value = nextJitterRandom();
        ASSERT_GE(value, 0);
        ASSERT_LE(value, kJitterRandomMax);
        values.insert(value);
    }
    // Requiring more than 900 distinct values in 1000 draws catches a source stuck on a few
    // values.
    EXPECT_GT(values.size(), 900u);

    seedJitterRandom(42);
    for (std::int32_t retries = 1; retries <= 12; ++retries) {
        std::uint64_t base = std::uint64_t{64} << retries;
        std::uint64_t delay = retryDelayMs(retries, 0, nextJitterRandom());
        EXPECT_GE(delay, std::min<std::uint64_t>(base, 60000)) << retries;
        EXPECT_LE(delay, std::min<std::uint64_t>(base + base / 4, 60000)) << retries;
    }
}

TEST(RetryBackoff, SeedRepeatsTheSequence) {
    seedJitterRandom(7);
    std::int32_t first[3] = {nextJitterRandom(), nextJitterRandom(), nextJitterRandom()};
    seedJitterRandom(7);
    for (std::int32_t value : first) {
        EXPECT_EQ(nextJitterRandom(), value);
    }
}

}  // namespace
}  // namespace velmora
