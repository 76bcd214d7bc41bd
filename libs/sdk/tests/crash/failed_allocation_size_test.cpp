// This program links the object that notes a failed allocation's size for the crash report.
#include "crash/failed_allocation.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>

namespace velmora {
namespace {

std::size_t gSizeSeenByHandler = 0;

// Gives up at once, as a handler that has nothing to free does.
void throwingNewHandler() {
    gSizeSeenByHandler = failedAllocationSize();
    throw std::bad_alloc();
}

volatile std::size_t gUnavailableSize = std::size_t(1) << 50;

TEST(FailedAllocationSizeTest, TheHandlerSeesTheSizeAndNoLaterFailureDoes) {
    const std::new_handler previous = std::set_new_handler(throwingNewHandler);
    bool thrown = false;
    try {
        char* volatile memory = new char[gUnavailableSize];
        memory[0] = 1;
    } catch (const std::bad_alloc&) {
        thrown = true;
    }
    std::set_new_handler(previous);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(gSizeSeenByHandler, gUnavailableSize);
    EXPECT_EQ(failedAllocationSize(), 0u);
}

}  // namespace
}  // namespace velmora
