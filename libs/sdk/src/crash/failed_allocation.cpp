/*
 * Holds the failed allocation's size in a thread_local, so each thread reads back only the size
 * its own allocation noted.
 */
#include "crash/failed_allocation.h"

namespace velmora {

namespace {

thread_local std::size_t tFailedAllocationSize = 0;

}  // namespace

std::size_t failedAllocationSize() {
    return tFailedAllocationSize;
}

void noteFailedAllocationSize(std::size_t size) noexcept {
    tFailedAllocationSize = size;
}

}  // namespace velmora
