#include "host_pure_call.h"

#include <unistd.h>

#include <cstring>

// The host's definition of the runtime's hook, beside the library's own.
extern "C" void __cxa_pure_virtual() {
    const char* text = velmora::test::kHostPureCallText;
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
    ::_exit(velmora::test::kHostPureCallExitCode);
}
