#include "http/speed_limit.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(SpeedLimit, AStepPausesOnlyWhenItTakesTheRatePastTheLimit) {
    struct Case {
        std::uint32_t windowSeconds;
        std::uint32_t alreadyMeasured;  // bytes added in the current tenth of a second
        std::size_t step;
        bool pauses;
    };
    const Case cases[] = {
        {1, 99000, 2000, true},     // 101000 bytes/s
        {1, 99000, 1000, false},    // exactly the limit
        {1, 99000, 1, false},
        {1, 0, 100000, false},
        {1, 0, 100001, true},
        {1, 100001, 0, true},       // already past it
        {2, 198000, 2000, false},   // 99000 + 1000 over a two-second window
        {2, 198000, 2002, true},
    };
    for (const auto& c : cases) {
        std::int64_t now = 1000;
        SpeedMeter meter(c.windowSeconds, [&now] { return now; });
        meter.addBytes(c.alreadyMeasured);
        EXPECT_EQ(exceedsSpeedLimit(meter, 100000, c.step), c.pauses)
            << c.windowSeconds << " s, " << c.alreadyMeasured << " + " << c.step;
    }
}

TEST(SpeedLimit, MeasuredBytesStopCountingOnceTheWindowHasPassed) {
    std::int64_t now = 1000;
    SpeedMeter meter(1, [&now] { return now; });
    meter.addBytes(99000);
    now += 9;  // the last tenth of the window
    EXPECT_TRUE(exceedsSpeedLimit(meter, 100000, 2000));
    now += 1;
    EXPECT_FALSE(exceedsSpeedLimit(meter, 100000, 2000));
}

}  // namespace
}  // namespace velmora
