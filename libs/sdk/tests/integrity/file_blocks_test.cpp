/*
 * Checks how a file size is split into 1 MiB blocks and which block indices the sparse hash
 * samples.
 */
#include "integrity/file_blocks.h"

#include <gtest/gtest.h>

namespace velmora::file_blocks {
namespace {

TEST(FileBlocks, BlockCountRoundsUp) {
    const struct {
        std::uint64_t size, blocks;
    } cases[] = {{0, 0},
                 {1, 1},
                 {1048576, 1},
                 {1048577, 2},
                 {33554432, 32},
                 {33554433, 33},
                 {UINT64_MAX, (UINT64_MAX >> 20) + 1}};
    for (const auto& c : cases)
        EXPECT_EQ(blockCount(c.size), c.blocks) << c.size;
}

TEST(FileBlocks, SamplesSpreadEvenlyOverLargeFiles) {
    EXPECT_TRUE(sampleIndices(0).empty());
    // Files of up to 32 blocks have no samples.
    EXPECT_TRUE(sampleIndices(32).empty());

    std::vector<std::uint64_t> thirtyThree;
    for (std::uint64_t i = 0; i <= 30; ++i)
        thirtyThree.push_back(i);
    thirtyThree.push_back(32);  // block 31 is skipped
    // For 33 blocks, floor(i * 32 / 31) gives 0 to 30 and then 32, since 31 * 32 / 31 = 32.
    EXPECT_EQ(sampleIndices(33), thirtyThree);

    const std::vector<std::uint64_t> hundred{0,  3,  6,  9,  12, 15, 19, 22, 25, 28, 31,
                                             35, 38, 41, 44, 47, 51, 54, 57, 60, 63, 67,
                                             70, 73, 76, 79, 83, 86, 89, 92, 95, 99};
    EXPECT_EQ(sampleIndices(100), hundred);

    // At the largest count the sample still has 32 strictly increasing indices and ends at the
    // last block.
    const auto huge = sampleIndices(blockCount(UINT64_MAX));
    ASSERT_EQ(huge.size(), 32u);
    EXPECT_EQ(huge.back(), blockCount(UINT64_MAX) - 1);
    for (std::size_t i = 1; i < huge.size(); ++i)
        EXPECT_LT(huge[i - 1], huge[i]);
}

}  // namespace
}  // namespace velmora::file_blocks
