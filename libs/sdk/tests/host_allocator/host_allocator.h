#pragma once
#include <cstddef>

namespace velmora::test {

// This test program is a host with allocation functions of its own: it replaces the global
// operator new and delete, and tags every block it hands out. A block given to its delete
// without the tag came from another allocator (the library's own, had it one): it is counted
// and not freed.
//
// Threads: any. Counts are read after the work that they should cover has ended.
class HostAllocator {
public:
    // Blocks handed out by this program's operator new so far.
    static std::size_t blocksAllocated();
    // Blocks given to this program's operator delete that it never handed out.
    static std::size_t foreignBlocksFreed();
    // The next request of exactly `size` bytes fails once as if memory had run out: the new
    // handler runs and the allocation is tried again.
    static void failNextAllocationOf(std::size_t size);
};

}  // namespace velmora::test
