/*
 * Maps anonymous read-write blocks straight from the kernel and keeps a process-wide count of
 * their bytes, raised on each successful map and lowered on each unmap.
 */
#include "platform/mapped_memory.h"

#include <sys/mman.h>

#include <atomic>

namespace velmora {
namespace {

std::atomic<std::size_t> gMappedBlockBytes{0};

}  // namespace

void* mapBlock(std::size_t bytes) {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    gMappedBlockBytes.fetch_add(bytes, std::memory_order_relaxed);
    return block;
}

void unmapBlock(void* block, std::size_t bytes) {
    // A null block, which is what a failed mapBlock returns, is skipped and leaves the count
    // unchanged.
    if (block == nullptr) return;
    munmap(block, bytes);
    gMappedBlockBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

std::size_t mappedBlockBytes() {
    return gMappedBlockBytes.load(std::memory_order_relaxed);
}

}  // namespace velmora
