#include "http/speed_limit.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Pieces in order, each tried at a time (microseconds): whether it passes, and otherwise how
// long it is told to wait.
TEST(SpeedLimit, APieceGoesOnceThePiecesBeforeItArePaidAtTheLimit) {
    struct Step {
        std::int64_t at;
        std::size_t bytes;
        std::int64_t wait;  // 0: passes
    };
    struct Case {
        const char* name;
        std::uint64_t limit;
        std::vector<Step> steps;
    };
    const std::int64_t start = 10000000;
    const Case cases[] = {
        // A piece of 16 times the limit passes, and the next one waits the 16 seconds it owes
        // (less the credit the first one started with).
        {"piece above the limit",
         1000,
         {{start, 16000, 0}, {start, 1, 15900000}, {start + 15900000, 1, 0}}},
        {"pieces below the limit",
         100000,
         {{start, 1000, 0}, {start, 1000, 0}, {start, 100000, 0}, {start, 1, 920000}}},
        // Credit never reaches back further than kCredit, however long the link was idle.
        {"after a long idle time",
         1000,
         {{start, 1000, 0}, {start + 60000000, 1000, 0}, {start + 60000000, 1, 900000}}},
        {"one byte per second", 1, {{start, 1, 0}, {start, 1, 900000}, {start + 900000, 1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t now = 0;
        SpeedLimit limit([&now] { return now; });
        for (const auto& step : c.steps) {
            now = step.at;
            EXPECT_EQ(limit.admit(c.limit, step.bytes), step.wait) << step.at << " " << step.bytes;
        }
    }
}

// Over many pieces of any size the bytes let through follow the limit: paced at 1000 bytes
// per second, a minute of 64 KiB pieces lets about a minute's worth through.
TEST(SpeedLimit, ManyPiecesComeToTheLimit) {
    for (const std::size_t piece : {std::size_t{100}, std::size_t{16384}, std::size_t{65536}}) {
        SCOPED_TRACE(piece);
        std::int64_t now = 0;
        SpeedLimit limit([&now] { return now; });
        std::uint64_t passed = 0;
        while (now < 600000000) {
            const auto wait = limit.admit(1000, piece);
            if (wait == 0) {
                passed += piece;
            } else {
                now += wait;
            }
        }
        EXPECT_GE(passed, 600000u);
        EXPECT_LE(passed, 600000u + piece + 100);
    }
}

}  // namespace
}  // namespace velmora
