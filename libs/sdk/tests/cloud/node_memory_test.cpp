#include "cloud/node_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "database/mutable_node_data.h"
#include "support/log_capture.h"

namespace velmora {
namespace {

std::shared_ptr<MutableNodeData> node(std::uint64_t id, std::uint64_t parent, std::uint32_t depth,
                                      std::int32_t type = kNodeFile) {
    auto made = std::make_shared<MutableNodeData>();
    made->setId(id);
    made->setParent(parent);
    made->setType(type);
    made->setDepth(depth);
    return made;
}

TEST(NodeMemory, NodesAreFiledOnceUnderTheirParent) {
    NodeMemory memory;
    EXPECT_TRUE(memory.insert(node(1, 0, 0, kNodeCloudDrive)));
    EXPECT_TRUE(memory.insert(node(3, 1, 1)));
    EXPECT_TRUE(memory.insert(node(2, 1, 1)));
    EXPECT_FALSE(memory.insert(node(2, 1, 1)));
    EXPECT_EQ(memory.size(), 3);
    auto children = memory.children(1);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]->getId(), 3u);  // the order they came in
    EXPECT_EQ(children[1]->getId(), 2u);
    // Filed under the parent it had when it came in, whatever the object says later.
    memory.find(3)->setParent(9);
    EXPECT_TRUE(memory.erase(3));
    EXPECT_EQ(memory.childCount(1), 1u);
    EXPECT_FALSE(memory.erase(3));
    EXPECT_EQ(memory.size(), 2);
    memory.clear();
    EXPECT_EQ(memory.size(), 0);
    EXPECT_EQ(memory.find(1), nullptr);
}

std::vector<std::uint64_t> childIds(const NodeMemory& memory, std::uint64_t parent) {
    std::vector<std::uint64_t> ids;
    for (const auto& child : memory.children(parent)) {
        ids.push_back(child->getId());
    }
    return ids;
}

TEST(NodeMemory, ChildrenKeepTheirOrderWhileNodesComeAndGo) {
    NodeMemory memory;
    memory.insert(node(1, 0, 0, kNodeCloudDrive));
    std::vector<std::uint64_t> expected;
    for (std::uint64_t id = 10; id < 30; ++id) {
        memory.insert(node(id, 1, 1));
        expected.push_back(id);
    }
    // Front, back and middle, past the point where half the places are empty, and back in.
    const std::int64_t steps[] = {-10, -29, -15, -11, -12, -13, 15, -14, -16, -17, -18, -19,
                                  -20, -21, -22, 10, -23, -24, -25, -15, 29};
    for (const std::int64_t step : steps) {
        const auto id = static_cast<std::uint64_t>(step < 0 ? -step : step);
        if (step < 0) {
            EXPECT_NE(memory.erase(id), nullptr) << id;
            expected.erase(std::find(expected.begin(), expected.end(), id));
        } else {
            EXPECT_TRUE(memory.insert(node(id, 1, 1))) << id;
            expected.push_back(id);
        }
        EXPECT_EQ(childIds(memory, 1), expected) << "after " << step;
        EXPECT_EQ(memory.childCount(1), expected.size());
        EXPECT_EQ(memory.size(), static_cast<std::int32_t>(expected.size() + 1));
    }
    for (const std::uint64_t id : std::vector<std::uint64_t>(expected)) {
        EXPECT_NE(memory.erase(id), nullptr);
    }
    EXPECT_TRUE(memory.children(1).empty());
    EXPECT_EQ(memory.childCount(1), 0u);
    EXPECT_TRUE(memory.insert(node(10, 1, 1)));
    EXPECT_EQ(childIds(memory, 1), std::vector<std::uint64_t>{10});
}

TEST(NodeMemory, ANodeWhoseIdChangedInPlaceIsStillTakenOutUnderTheIdItCameInWith) {
    NodeMemory memory;
    memory.insert(node(1, 0, 0, kNodeCloudDrive));
    for (std::uint64_t id = 10; id < 16; ++id) {
        memory.insert(node(id, 1, 1));
    }
    memory.find(15)->setId(50);
    for (std::uint64_t id = 10; id < 14; ++id) {
        memory.erase(id);
    }
    ASSERT_NE(memory.erase(15), nullptr);
    EXPECT_EQ(childIds(memory, 1), std::vector<std::uint64_t>{14});
    EXPECT_NE(memory.erase(14), nullptr);
    EXPECT_EQ(memory.childCount(1), 0u);
}

// One root, `folders` folders below it and `files` files in each; file ids grow folder by
// folder, so the purge takes the first folders' files first.
void fill(NodeMemory& memory, std::uint64_t folders, std::uint64_t files) {
    memory.insert(node(1, 0, 0, kNodeCloudDrive));
    std::uint64_t next = 1000000;
    for (std::uint64_t f = 0; f < folders; ++f) {
        auto folder = node(10 + f, 1, 1, kNodeFolder);
        folder->setChildrenLoaded(true);
        memory.insert(folder);
        for (std::uint64_t i = 0; i < files; ++i) {
            memory.insert(node(next++, 10 + f, 2));
        }
    }
}

const auto kKeepNone = [](const MutableNodeData&) { return false; };

// The band cases hold about 190,000 nodes. The node memory has no threads of its own, so
// ThreadSanitizer has nothing to find in them and they are skipped there for time.
#if defined(__SANITIZE_THREAD__)
#define SKIP_LARGE_UNDER_TSAN() GTEST_SKIP() << "large single-threaded case"
#else
#define SKIP_LARGE_UNDER_TSAN() (void)0
#endif

TEST(NodeMemory, PurgeStartsAboveTheBandAndDropsSiblingGroups) {
    SKIP_LARGE_UNDER_TSAN();
    test::LogCapture log;
    NodeMemory memory;
    fill(memory, 1500, 124);
    ASSERT_EQ(memory.size(), 187501);
    // One node fewer is inside the band.
    memory.erase(1000000);
    std::int32_t allowance = 0;
    memory.purge(allowance, kKeepNone);
    EXPECT_EQ(memory.size(), 187500);
    EXPECT_TRUE(log.lines().empty());

    // Back above it, with a chain of 100 folders below the last folder whose ids are below
    // every file's: deeper nodes go first whatever their id.
    memory.insert(node(1000000, 10, 2));
    std::uint64_t parent = 10 + 1499;
    for (std::uint32_t depth = 2; depth < 102; ++depth) {
        memory.insert(node(500000 + depth, parent, depth, kNodeFolder));
        parent = 500000 + depth;
    }
    memory.purge(allowance, kKeepNone);
    EXPECT_TRUE(
        log.contains(spdlog::level::debug, "Purging exceeding nodes from RAM: 187601 0 37601"));
    // The chain level by level from its bottom, its top with the last folder's files (the
    // smallest id of that group), then whole groups of 124 from the smallest id until at most
    // 112500 remain: 604 groups.
    EXPECT_EQ(memory.find(500002), nullptr);
    EXPECT_EQ(memory.size(), 187601 - 100 - 605 * 124);
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Remaining nodes in RAM: 112481"));
    EXPECT_EQ(allowance, 0);
    for (std::uint64_t f = 0; f < 1500; ++f) {
        const bool purged = f < 604 || f == 1499;
        EXPECT_EQ(memory.childCount(10 + f), purged ? 0u : 124u) << f;
        EXPECT_EQ(memory.find(10 + f)->childrenLoaded(), !purged) << f;
    }
}

TEST(NodeMemory, SecretNodesAreNeverPurged) {
    SKIP_LARGE_UNDER_TSAN();
    NodeMemory memory;
    fill(memory, 1500, 124);
    // The first 700 folders hold secret nodes.
    auto secret = [](const MutableNodeData& node) {
        return node.getId() < 1000000 + 700 * 124 ? node.getId() >= 1000000 : node.getId() < 710;
    };
    std::int32_t allowance = 0;
    memory.purge(allowance, secret);
    for (std::uint64_t f = 0; f < 700; ++f) {
        EXPECT_EQ(memory.childCount(10 + f), 124u) << f;
    }
    EXPECT_EQ(memory.childCount(10 + 700), 0u);
    EXPECT_LE(memory.size(), 112500);
}

TEST(NodeMemory, RootsOnlyRaiseTheAllowance) {
    SKIP_LARGE_UNDER_TSAN();
    test::LogCapture log;
    NodeMemory memory;
    for (std::uint64_t id = 1; id <= 187501; ++id) {
        memory.insert(node(id, 0, 0, kNodeFolder));
    }
    std::int32_t allowance = 0;
    memory.purge(allowance, kKeepNone);
    EXPECT_EQ(allowance, 37500);
    EXPECT_EQ(memory.size(), 187501);
    EXPECT_TRUE(log.contains(spdlog::level::warn,
                             "Unable to purge exceeding nodes. Allowing 37500 extra nodes."));
    log.clear();
    // The band moved up with the allowance.
    memory.purge(allowance, kKeepNone);
    EXPECT_EQ(allowance, 37500);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace velmora
