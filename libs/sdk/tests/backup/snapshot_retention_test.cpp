#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "backup/snapshot_retention.h"

namespace velmora::test {
namespace {

// Statuses: 0 completed, 21 in progress, 18 any other end (an error code).
constexpr std::uint8_t kDone = kSnapshotComplete;
constexpr std::uint8_t kRun = kSnapshotRunning;
constexpr std::uint8_t kFail = 18;

struct RetentionCase {
    const char* name;
    std::int64_t limit;
    std::vector<std::uint8_t> newestFirst;
    bool running;
    std::vector<std::size_t> deleted;  // positions (0 = newest), in deletion order
};

TEST(SnapshotRetentionTest, KeepsTheNewestUpToTheLimitAndTheNewestCompleted) {
    const RetentionCase cases[] = {
        {"no limit", 0, {kDone, kDone, kDone, kDone}, false, {}},
        {"negative limit reads as none", -1, {kDone, kDone, kDone}, false, {}},
        {"no snapshots", 2, {}, false, {}},
        {"fewer than the limit", 5, {kDone, kDone}, false, {}},
        {"exactly the limit", 2, {kDone, kDone}, false, {}},
        {"largest limit", 65535, {kDone, kFail, kDone}, false, {}},
        {"one over the limit", 2, {kDone, kDone, kDone}, false, {2}},
        {"oldest go first", 3, {kDone, kDone, kDone, kDone, kDone}, false, {4, 3}},
        {"no completed snapshot", 2, {kFail, kFail, kFail, kFail}, false, {3, 2}},
        {"newest completed within the limit", 2, {kDone, kFail, kFail, kFail}, false, {3, 2}},
        // Past the limit: it is skipped and one more than the limit stays.
        {"completed past the limit", 2, {kRun, kFail, kFail, kDone, kFail}, false, {4, 2}},
        // Exactly at the limit: the one before it goes instead, so the limit holds.
        {"completed at the limit", 2, {kRun, kFail, kDone, kFail}, false, {3, 1}},
        {"only the oldest completed", 2, {kFail, kFail, kFail, kFail, kDone}, false, {3, 2}},
        // The newest is never deleted, even when the completed one sits just past it.
        {"limit one, completed at the limit", 1, {kFail, kDone}, false, {}},
        {"limit one, in progress then completed", 1, {kRun, kDone}, true, {}},
        {"limit one, two completed", 1, {kFail, kDone, kFail, kDone}, false, {3, 2}},
        {"limit one, all completed", 1, {kDone, kDone, kDone}, false, {2, 1}},
        {"limit one, only the newest completed", 1, {kDone, kFail, kFail}, false, {2, 1}},
        // A snapshot marked in progress stays only while its backup runs.
        {"in progress while running", 1, {kFail, kRun, kFail}, true, {2}},
        {"in progress while not running", 1, {kFail, kRun, kFail}, false, {2, 1}},
        {"running without one in progress", 1, {kFail, kFail, kFail}, true, {2, 1}},
        {"several in progress while running", 1, {kRun, kRun, kRun, kFail}, true, {3}},
    };
    for (const RetentionCase& c : cases) {
        EXPECT_EQ(snapshotsToDelete(c.limit, c.newestFirst, c.running), c.deleted) << c.name;
    }
}

// Whatever the statuses, at most one snapshot above the limit stays, the newest and the newest
// completed always stay, and deletions run from the oldest without repeating a position.
TEST(SnapshotRetentionTest, EveryStatusMixKeepsTheLimitPlusAtMostOne) {
    const std::uint8_t statuses[] = {kDone, kRun, kFail};
    for (std::int64_t limit = 1; limit <= 4; ++limit) {
        for (std::size_t count = 0; count <= 6; ++count) {
            std::size_t mixes = 1;
            for (std::size_t i = 0; i < count; ++i) {
                mixes *= 3;
            }
            for (std::size_t mix = 0; mix < mixes; ++mix) {
                std::vector<std::uint8_t> newestFirst;
                for (std::size_t i = 0, rest = mix; i < count; ++i, rest /= 3) {
                    newestFirst.push_back(statuses[rest % 3]);
                }
                const auto deleted = snapshotsToDelete(limit, newestFirst, false);
                const auto completed = std::find(newestFirst.begin(), newestFirst.end(), kDone);
                if (completed != newestFirst.end()) {
                    const auto position =
                        static_cast<std::size_t>(completed - newestFirst.begin());
                    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), position), 0);
                }
                const auto kept = static_cast<std::int64_t>(count - deleted.size());
                EXPECT_GE(kept, std::min<std::int64_t>(limit, static_cast<std::int64_t>(count)));
                EXPECT_LE(kept, limit + 1);
                for (std::size_t i = 0; i < deleted.size(); ++i) {
                    EXPECT_NE(deleted[i], 0U);
                    EXPECT_LT(deleted[i], count);
                    if (i > 0) {
                        EXPECT_LT(deleted[i], deleted[i - 1]);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace velmora::test
