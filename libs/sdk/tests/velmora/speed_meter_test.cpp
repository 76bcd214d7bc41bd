#include "velmora/speed_meter.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// A meter on a clock that the test steps in tenths of a second.
struct SteppedMeter {
    explicit SteppedMeter(std::uint32_t seconds, std::int64_t start = 1000)
        : now(start), meter(seconds, [this] { return now; }) {}
    void addAt(std::int64_t tenths, std::uint32_t bytes) {
        now = tenths;
        meter.addBytes(bytes);
    }
    std::uint64_t speedAt(std::int64_t tenths) {
        now = tenths;
        return meter.getSpeed();
    }
    std::int64_t now;
    SpeedMeter meter;
};

TEST(SpeedMeter, CountsOnlyTheWindow) {
    SteppedMeter oneSecond(1);
    oneSecond.addAt(1000, 300);
    oneSecond.addAt(1015, 500);
    EXPECT_EQ(oneSecond.speedAt(1015), 500u);  // the 300 bytes are 1.5 s old

    SteppedMeter fiveSeconds(5);
    for (std::int64_t second = 0; second < 5; ++second) {
        fiveSeconds.addAt(1000 + 10 * second, 1000);
    }
    EXPECT_EQ(fiveSeconds.speedAt(1049), 1000u);
    EXPECT_EQ(fiveSeconds.speedAt(1050), 800u);  // the first second has left the window
    EXPECT_EQ(fiveSeconds.speedAt(1090), 0u);    // nothing added for longer than the window
    EXPECT_EQ(fiveSeconds.meter.getWindow(), 5u);
}

TEST(SpeedMeter, ZeroBytesChangeNothing) {
    SteppedMeter meter(1);
    meter.addAt(1000, 700);
    meter.addAt(1005, 0);
    EXPECT_EQ(meter.speedAt(1005), 700u);
    meter.addAt(1020, 0);  // would have pruned, had it counted
    EXPECT_EQ(meter.speedAt(1009), 700u);
}

TEST(SpeedMeter, OneRecomputationPerTenth) {
    SteppedMeter meter(1);
    meter.addAt(1000, 400);
    EXPECT_EQ(meter.speedAt(1005), 400u);
    meter.addAt(1010, 100);  // expires the 400 bytes, within the tenth 1010
    EXPECT_EQ(meter.speedAt(1010), 100u);
    EXPECT_EQ(meter.speedAt(1010), 100u);
    // An add in an already pruned tenth still updates the speed from the new total.
    meter.addAt(1010, 50);
    EXPECT_EQ(meter.speedAt(1010), 150u);
}

TEST(SpeedMeter, ZeroSecondMeterDoesNotDivideByZero) {
    SteppedMeter meter(0);
    meter.addAt(1000, 10);  // an empty window lets every sample go at once
    EXPECT_EQ(meter.speedAt(1000), 0u);
    EXPECT_EQ(meter.meter.getWindow(), 0u);
}

TEST(SpeedMeter, SystemClockRuns) {
    SpeedMeter meter(1);
    meter.addBytes(1000);
    EXPECT_LE(meter.getSpeed(), 1000u);
    EXPECT_GT(SpeedMeter::systemTenths(), 0);
}

}  // namespace
}  // namespace velmora
