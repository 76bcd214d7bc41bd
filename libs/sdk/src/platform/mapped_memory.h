#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace velmora {

// Memory for the few large buffers of the library that must go back to the system as soon as
// they are freed (a whole tree's answer, the request channel's response buffer). The C
// library's allocator raises its own mapping bound each time it frees a mapped block, so that
// later blocks of that size come from the heap of the thread that asks; freed on a loop thread,
// they stay resident for the session. Its bounds are the host's to set, never the library's:
// these buffers are mapped here instead, beside them.

// Blocks of at least this many bytes are mapped apart; smaller ones come from operator new, as
// the heaps' reuse is worth more for them than handing their pages back.
inline constexpr std::size_t kMappedBlockBytes = 1024 * 1024;

// A fresh mapping of `bytes` (zero-filled, page-aligned, not yet resident), or null when the
// system refuses it. Any thread.
void* mapBlock(std::size_t bytes);
// Hands back a mapping of mapBlock with the same size; its pages leave the resident set at once.
void unmapBlock(void* block, std::size_t bytes);
// Bytes in mappings of mapBlock not yet handed back, process-wide: what such buffers hold at
// this moment, a figure that means the same whatever allocator the process runs on. Any thread.
std::size_t mappedBlockBytes();

// An allocator for the containers of such buffers: blocks of kMappedBlockBytes or more are
// mapped apart, smaller ones come from operator new. Stateless: every instance frees what
// another allocated. Throws std::bad_alloc when memory is refused, as the standard one does.
template <class T>
class MappedAllocator {
public:
    using value_type = T;

    MappedAllocator() = default;
    template <class U>
    MappedAllocator(const MappedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMappedBlockBytes) return static_cast<T*>(::operator new(bytes));
        void* block = mapBlock(bytes);
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMappedBlockBytes) {
            ::operator delete(block);
        } else {
            unmapBlock(block, bytes);
        }
    }

    template <class U>
    bool operator==(const MappedAllocator<U>&) const noexcept {
        return true;
    }
};

// Bytes of such a buffer.
using MappedBytes = std::vector<std::uint8_t, MappedAllocator<std::uint8_t>>;

}  // namespace velmora
