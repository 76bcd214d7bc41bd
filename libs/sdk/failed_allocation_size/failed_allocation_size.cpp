// The global allocation functions of an executable whose crash reports name the size of a failed
// allocation (see crash/failed_allocation.h). Only an executable links this object, and only one
// that replaces none of these functions itself; the SDK library defines none.
//
// They follow the standard loop (malloc, and on failure the installed new handler), noting the
// size for the handler's report while it runs. Blocks come from malloc/free, which sanitizers
// still track; a sanitizer's own operator new would report the failure itself and never reach
// the new handler.
#include <cstdlib>
#include <new>

#include "crash/failed_allocation.h"

namespace {

// The size is noted only while the handler runs: a handler that frees memory and returns lets
// the allocation be tried again, and a later failure elsewhere must not find this size.
class FailedAllocationSizeNote {
public:
    explicit FailedAllocationSizeNote(std::size_t size) { velmora::noteFailedAllocationSize(size); }
    ~FailedAllocationSizeNote() { velmora::noteFailedAllocationSize(0); }
    FailedAllocationSizeNote(const FailedAllocationSizeNote&) = delete;
    FailedAllocationSizeNote& operator=(const FailedAllocationSizeNote&) = delete;
};

void* allocateNotingFailedSize(std::size_t size, std::size_t alignment) {
    if (size == 0) {
        size = 1;
    }
    for (;;) {
        void* memory = nullptr;
        if (alignment <= alignof(std::max_align_t)) {
            memory = std::malloc(size);
        } else if (posix_memalign(&memory, alignment, size) != 0) {
            memory = nullptr;
        }
        if (memory != nullptr) {
            return memory;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        FailedAllocationSizeNote note(size);
        handler();
    }
}

void* allocateNotingFailedSizeOrNull(std::size_t size, std::size_t alignment) noexcept {
    try {
        return allocateNotingFailedSize(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return allocateNotingFailedSize(size, 0);
}
void* operator new[](std::size_t size) {
    return allocateNotingFailedSize(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateNotingFailedSize(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateNotingFailedSize(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNotingFailedSizeOrNull(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNotingFailedSizeOrNull(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateNotingFailedSizeOrNull(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
    return allocateNotingFailedSizeOrNull(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}
