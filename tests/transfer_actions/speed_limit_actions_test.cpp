// Speed limits set through the action let transfers through at any limit, down to 1 kB/s,
// where a single piece of the transport is larger than a second's worth of the limit. How
// close the rate comes to the limit is measured in bench/, not here.
#include <gtest/gtest.h>

#include <string>

#include "public_actions_fixture.h"

namespace velmora::test {
namespace {

class SpeedLimitActionsTest : public PublicActionsFixture {
protected:
    void limit(CloudClient& client, std::int64_t direction, std::int32_t kilobytes) {
        auto set = make(ActionType::SET_TRANSFER_SPEED_LIMIT, [&](auto& x) {
            x.setValue3(direction);
            x.setNumber1(kilobytes);
        });
        execute(client, set);
        ASSERT_TRUE(set->getError().isSuccess()) << set->getErrorName();
    }
};

TEST_F(SpeedLimitActionsTest, TransfersFinishAtEveryLimit) {
    struct Case {
        std::int32_t kilobytes;  // per second
        std::size_t size;        // a few seconds' worth
    };
    const Case cases[] = {{1, 3000}, {10, 25000}, {40, 100000}, {200, 500000}};
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kilobytes) + " kB/s");
        const Bytes content = patternedBytes(c.size, 80 + row);
        const std::string name = "limited-" + std::to_string(row++);
        const auto path = local.file(name);
        writeBytes(path, content);
        limit(*a, 0, c.kilobytes);
        auto upload = make(ActionType::UPLOAD, [&](auto& x) {
            x.setText5(path);
            x.setNodeId3(drive);
        });
        const auto before = cloud.nodes();
        const Notes up = execute(*a, upload, std::chrono::seconds(120));
        ASSERT_FALSE(up.empty());
        EXPECT_EQ(up.back(), "finish");
        ASSERT_TRUE(upload->getError().isSuccess()) << upload->getErrorName();
        limit(*a, 0, 0);
        auto node = nodeOf(*b, added(before, kNodeFile, drive));
        ASSERT_TRUE(node);

        limit(*b, 1, c.kilobytes);
        auto download = make(ActionType::DOWNLOAD, [&](auto& x) {
            x.setNodeId2(node->getId());
            x.setText5(target.file(name));
        });
        const Notes down = execute(*b, download, std::chrono::seconds(120));
        ASSERT_FALSE(down.empty());
        EXPECT_EQ(down.back(), "finish");
        ASSERT_TRUE(download->getError().isSuccess()) << download->getErrorName();
        limit(*b, 1, 0);
        EXPECT_EQ(readBytes(target.file(name)), content);
    }
}

}  // namespace
}  // namespace velmora::test
