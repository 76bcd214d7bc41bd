#pragma once
#include <cstddef>

namespace velmora {

// The size of the allocation whose failure is being handled on the calling thread, for the
// crash report; 0 when it is not known.
//
// The standard new handler is told nothing about the request that failed, and the library
// replaces no global allocation function (a host's own would clash with it, and blocks would
// cross allocators). An executable that wants the size in its reports links the
// velmora_failed_allocation_size object: its operator new notes the size around its call of
// the new handler.
std::size_t failedAllocationSize();

// Notes `size` as the failed allocation's size on the calling thread; 0 forgets it. Called by
// an allocation function just before it calls the new handler, and again with 0 once the
// handler has returned or thrown, so that no later failure is reported with a stale size.
void noteFailedAllocationSize(std::size_t size) noexcept;

}  // namespace velmora
