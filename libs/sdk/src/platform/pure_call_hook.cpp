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
// points to. Weak, whichever compiler builds it: a host that defines the hook itself links and
// keeps its own (the hook is the program's, and the host's word on it wins); the crash report
// then never sees a pure call, as the host chose.
extern "C" __attribute__((weak)) void __cxa_pure_virtual() {
    if (const velmora::PureCallHandler handler = velmora::gHandler.load()) {
        handler();
    }
    // The runtime's own behaviour.
    static constexpr char kText[] = "pure virtual method called\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kText, sizeof(kText) - 1);
    std::terminate();
}
