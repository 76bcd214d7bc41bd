#include "platform/pure_call_hook.h"

#include <unistd.h>

#include <atomic>
#include <exception>

namespace velmora {
namespace {

std::atomic<PureCallHandler> gHandler{nullptr};

}  // namespace

void setPureCallHandler(PureCallHandler handler) {
    gHandler.store(handler);
}

}  // namespace velmora

// Replaces the runtime's own definition, which every vtable slot of a pure virtual function
// points to.
extern "C" void __cxa_pure_virtual() {
    if (const velmora::PureCallHandler handler = velmora::gHandler.load()) {
        handler();
    }
    // The runtime's own behaviour.
    static constexpr char kText[] = "pure virtual method called\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kText, sizeof(kText) - 1);
    std::terminate();
}
