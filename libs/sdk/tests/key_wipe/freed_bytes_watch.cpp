/*
 * Replaces the global operator new and delete with a malloc wrapper that stores each block's size
 * in a header, so delete can search the whole freed block for registered byte strings and count,
 * per string, the blocks that held it. watch copies a string into a fixed static table and then
 * raises the count with release order. inspect reads that count with acquire order, so it only
 * searches entries that were fully written.
 */
#include "freed_bytes_watch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace velmora::test {
namespace {

// One watched string: its bytes, how many of them are used, and how many freed blocks were found
// holding it.
struct Watched {
    std::array<std::uint8_t, FreedBytesWatch::kMaxLength> bytes{};
    std::size_t length = 0;
    std::atomic<std::size_t> found{0};
};

// Fixed storage with no heap use, so registering or searching never calls the replaced operators.
std::array<Watched, FreedBytesWatch::kMaxWatched> watched;
std::atomic<std::size_t> watchedCount{0};

// Each block carries its size in front, so the whole block (and nothing past it) is searched.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// A block shorter than a string cannot hold it. Otherwise std::search looks for the string
// anywhere in the block's user bytes, and a block counts once per string however often the string
// occurs in it.
void inspect(const std::uint8_t* block, std::size_t size) {
    const std::size_t count = watchedCount.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        Watched& entry = watched[i];
        if (size >= entry.length &&
            std::search(block, block + size, entry.bytes.begin(), entry.bytes.begin() + entry.length) !=
                block + size) {
            entry.found.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void* allocate(std::size_t size) {
    // kHeader is alignof(max_align_t), so the returned pointer keeps malloc's alignment while the
    // size sits just in front of it.
    auto* raw = static_cast<std::uint8_t*>(std::malloc(size + kHeader));
    if (raw == nullptr) {
        return nullptr;
    }
    std::memcpy(raw, &size, sizeof(size));
    return raw + kHeader;
}

void release(void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    // Steps back over the header to read the size that allocate wrote, so the pointer must be one
    // that allocate returned.
    auto* raw = static_cast<std::uint8_t*>(pointer) - kHeader;
    std::size_t size = 0;
    std::memcpy(&size, raw, sizeof(size));
    // The search happens before free, while the bytes are still intact and owned by the program.
    inspect(raw + kHeader, size);
    std::free(raw);
}

void* allocateOrThrow(std::size_t size) {
    void* pointer = allocate(size);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    return pointer;
}

}  // namespace

std::size_t FreedBytesWatch::watch(const std::uint8_t* data, std::size_t size) {
    const std::size_t index = watchedCount.load(std::memory_order_relaxed);
    // Throws for a 17th string or for a length outside 16 to kMaxLength.
    if (index >= kMaxWatched || size < 16 || size > kMaxLength) {
        throw std::invalid_argument("cannot watch these bytes");
    }
    // The entry is filled and its count zeroed before the new count is published, so a concurrent
    // inspect never reads a half-copied string.
    std::copy(data, data + size, watched[index].bytes.begin());
    watched[index].length = size;
    watched[index].found.store(0, std::memory_order_relaxed);
    watchedCount.store(index + 1, std::memory_order_release);
    return index;
}

std::size_t FreedBytesWatch::found(std::size_t index) {
    // An index at or past the current count, for example after reset, reads as 0.
    return index < watchedCount.load(std::memory_order_acquire)
               ? watched[index].found.load(std::memory_order_relaxed)
               : 0;
}

void FreedBytesWatch::reset() {
    // Only the count is cleared. The next watch overwrites an entry and zeroes its found count.
    watchedCount.store(0, std::memory_order_release);
}

}  // namespace velmora::test

// The replaced allocation functions of this program (every form but the over-aligned ones,
// which keep their own pairing).
void* operator new(std::size_t size) { return velmora::test::allocateOrThrow(size); }
void* operator new[](std::size_t size) { return velmora::test::allocateOrThrow(size); }
// The nothrow forms return null on failure instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return velmora::test::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return velmora::test::allocate(size);
}
void operator delete(void* pointer) noexcept { velmora::test::release(pointer); }
void operator delete[](void* pointer) noexcept { velmora::test::release(pointer); }
// Sized delete ignores the size it is given and reads the one in the header instead.
void operator delete(void* pointer, std::size_t) noexcept { velmora::test::release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { velmora::test::release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    velmora::test::release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    velmora::test::release(pointer);
}
