#include "host_allocator.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace velmora::test {
namespace {

// The tag sits in front of each block, in a header that keeps the block aligned as malloc's.
constexpr std::size_t kHostHeader = alignof(std::max_align_t);
constexpr std::uint64_t kHostTag = 0x686f73742d6e6577;  // "host-new"

std::atomic<std::size_t> gBlocksAllocated{0};
std::atomic<std::size_t> gForeignBlocksFreed{0};
std::atomic<std::size_t> gFailingSize{0};

void* hostAllocate(std::size_t size) {
    for (;;) {
        // 0 stands for no failing size, and a request of 0 bytes must not match it.
        std::size_t failing = size;
        const bool failOnce = size != 0 && gFailingSize.compare_exchange_strong(failing, 0);
        auto* raw = failOnce ? nullptr : static_cast<std::uint8_t*>(std::malloc(size + kHostHeader));
        if (raw != nullptr) {
            std::memcpy(raw, &kHostTag, sizeof(kHostTag));
            gBlocksAllocated.fetch_add(1, std::memory_order_relaxed);
            return raw + kHostHeader;
        }
        // The standard loop of an allocation function: the handler frees memory and returns,
        // throws, or ends the process.
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void* hostAllocateOrNull(std::size_t size) noexcept {
    try {
        return hostAllocate(size);
    } catch (...) {
        return nullptr;
    }
}

void hostRelease(void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    auto* raw = static_cast<std::uint8_t*>(pointer) - kHostHeader;
    std::uint64_t tag = 0;
    std::memcpy(&tag, raw, sizeof(tag));
    if (tag != kHostTag) {
        gForeignBlocksFreed.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::memset(raw, 0, sizeof(tag));
    std::free(raw);
}

}  // namespace

std::size_t HostAllocator::blocksAllocated() {
    return gBlocksAllocated.load(std::memory_order_relaxed);
}

std::size_t HostAllocator::foreignBlocksFreed() {
    return gForeignBlocksFreed.load(std::memory_order_relaxed);
}

void HostAllocator::failNextAllocationOf(std::size_t size) {
    gFailingSize.store(size);
}

}  // namespace velmora::test

// The host's allocation functions (every form but the over-aligned ones, which keep the
// runtime's own pairing).
void* operator new(std::size_t size) { return velmora::test::hostAllocate(size); }
void* operator new[](std::size_t size) { return velmora::test::hostAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return velmora::test::hostAllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return velmora::test::hostAllocateOrNull(size);
}
void operator delete(void* pointer) noexcept { velmora::test::hostRelease(pointer); }
void operator delete[](void* pointer) noexcept { velmora::test::hostRelease(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { velmora::test::hostRelease(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { velmora::test::hostRelease(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    velmora::test::hostRelease(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    velmora::test::hostRelease(pointer);
}
