#pragma once
#include <cstddef>

namespace velmora {

// The size of the allocation whose failure is being handled, on the calling thread.
//
// The standard new handler is told nothing about the request that failed, and the crash
// report names it. So the library replaces the global allocation functions with the
// standard loop (malloc, and on failure the installed new handler) that records the size
// first. They allocate with malloc/free, which sanitizers still track; a sanitizer's own
// operator new would report the failure itself and never reach the new handler.
std::size_t failedAllocationSize();

}  // namespace velmora
