/*
 * Exercises StreamingBlockCache, whose blocks are keyed by channel and index and capped by total
 * bytes. The tests cover eviction of the least recently used blocks, byte counting on replace,
 * per-channel removal and clear, and evicted blocks staying readable through their shared
 * pointers.
 */
#include "transfer/streaming_block_cache.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// A shared, immutable block of size bytes, all set to fill.
StreamingBlockCache::Block block(std::size_t size, std::uint8_t fill = 0) {
    return std::make_shared<const std::vector<std::uint8_t>>(size, fill);
}

TEST(StreamingBlockCacheTest, EvictsTheLeastRecentlyUsedBlocksPastItsCapacity) {
    // Three 100-byte blocks fill the 300-byte capacity exactly. The fourth insert reaches 400
    // bytes, so one block must go.
    StreamingBlockCache cache(300);
    cache.insert(1, 0, block(100));
    cache.insert(1, 1, block(100));
    cache.insert(2, 0, block(100));
    EXPECT_EQ(cache.bytes(), 300u);
    ASSERT_TRUE(cache.find(1, 0));  // now the most recently used
    cache.insert(2, 1, block(100));
    EXPECT_EQ(cache.bytes(), 300u);
    EXPECT_FALSE(cache.find(1, 1));  // the least recently used went
    EXPECT_TRUE(cache.find(1, 0));
    EXPECT_TRUE(cache.find(2, 0));
    EXPECT_TRUE(cache.find(2, 1));
    // A block larger than the whole cache does not stay.
    cache.insert(3, 0, block(301));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(StreamingBlockCacheTest, ReplacingAndRemovingKeepTheByteCount) {
    StreamingBlockCache cache(1000);
    cache.insert(1, 0, block(100, 1));
    // Replacing a key counts only the new block: 200, not 300.
    cache.insert(1, 0, block(200, 2));
    EXPECT_EQ(cache.bytes(), 200u);
    EXPECT_EQ(cache.find(1, 0)->front(), 2);
    cache.insert(1, 5, block(50));
    cache.insert(2, 0, block(70));
    cache.removeChannel(1);
    // The count was 200 + 50 + 70 = 320 before removing channel 1's two blocks, which leaves 70.
    EXPECT_EQ(cache.bytes(), 70u);
    EXPECT_FALSE(cache.find(1, 0));
    EXPECT_FALSE(cache.find(1, 5));
    EXPECT_TRUE(cache.find(2, 0));
    cache.clear();
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(StreamingBlockCacheTest, AnEvictedBlockStaysValidForItsHolder) {
    StreamingBlockCache cache(100);
    cache.insert(1, 0, block(100, 7));
    // The held shared pointer keeps the block alive after the cache drops it.
    auto held = cache.find(1, 0);
    cache.insert(1, 1, block(100));
    EXPECT_FALSE(cache.find(1, 0));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->size(), 100u);
    EXPECT_EQ(held->back(), 7);
}

}  // namespace
}  // namespace velmora
