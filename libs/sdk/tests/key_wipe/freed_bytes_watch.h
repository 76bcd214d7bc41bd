#pragma once
#include <cstddef>
#include <cstdint>

namespace velmora::test {

// Watches what this test program gives back to the allocator: the program replaces the global
// operator new and delete, and every block deleted is searched for the watched byte strings
// before it is freed. A clear key found there was dropped without being wiped.
//
// Only blocks of operator new are seen (not malloc, not over-aligned new). Threads: any; watch
// before the work starts and read the counts after it has ended.
class FreedBytesWatch {
public:
    // Starts counting the blocks freed with the `size` bytes at `data` (at least 16, at most
    // kMaxLength) in them; the index for found(). At most kMaxWatched strings. The bytes are
    // copied into static storage: the watch frees nothing of its own.
    static std::size_t watch(const std::uint8_t* data, std::size_t size);
    // Blocks freed so far that held watched string `index`.
    static std::size_t found(std::size_t index);
    // Stops watching everything and forgets the counts.
    static void reset();

    static constexpr std::size_t kMaxWatched = 16;
    static constexpr std::size_t kMaxLength = 64;
};

}  // namespace velmora::test
