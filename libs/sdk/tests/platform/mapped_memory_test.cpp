#include "platform/mapped_memory.h"
#include "platform/process_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using MappedWords = std::vector<std::uint64_t, MappedAllocator<std::uint64_t>>;

// Takes `count` blocks of `bytes` on a thread of its own, touches every page and frees them
// there, as a loop thread does with a whole tree's answer or a batch's buffers.
void fillAndFreeOnAThread(std::size_t bytes, int count) {
    std::thread([bytes, count] {
        std::vector<MappedWords> blocks;
        for (int i = 0; i < count; ++i) {
            blocks.emplace_back(bytes / sizeof(std::uint64_t));
            for (std::size_t at = 0; at < blocks.back().size(); at += 512) blocks.back()[at] = 1;
        }
    }).join();
}

TEST(MappedMemory, LargeBlocksFreedOnALoopThreadLeaveTheResidentSet) {
    struct Case {
        const char* what;
        std::size_t bytes;
        int count;
    };
    const Case cases[] = {
        // Past the C library's own mapping bound once it has freed a block of that size.
        {"one whole answer", std::size_t{24} << 20, 1},
        {"blocks at the mapping bound", kMappedBlockBytes, 24},
    };
    for (const Case& c : cases) {
        const uint64_t before = getCurrentMemoryUsage();
        for (int round = 0; round < 3; ++round) {
            fillAndFreeOnAThread(c.bytes, c.count);
            const uint64_t after = getCurrentMemoryUsage();
            EXPECT_LT(after, before + (uint64_t{8} << 20))
                << c.what << ", round " << round << ": " << before << " then " << after;
        }
    }
}

TEST(MappedMemory, BlocksHoldTheirContentAcrossGrowth) {
    // Grows from the heap's side of the bound to the mapped side and back down.
    MappedWords words;
    for (std::uint64_t i = 0; i < 3 * kMappedBlockBytes / sizeof(std::uint64_t); ++i) words.push_back(i);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(words.data()) % 4096, 0u);
    words.resize(1000);
    words.shrink_to_fit();
    for (std::uint64_t i = 0; i < words.size(); ++i) ASSERT_EQ(words[i], i);
    EXPECT_THROW(MappedAllocator<std::uint64_t>().allocate(std::size_t{1} << 62), std::bad_alloc);
}

}  // namespace
}  // namespace velmora
