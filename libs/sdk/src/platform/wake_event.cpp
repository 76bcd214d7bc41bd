#include "platform/wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace velmora {

int openWakeEvent() {
    return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void raiseWakeEvent(int event) {
    const std::uint64_t one = 1;
    // Only a counter at its maximum refuses the write (EAGAIN), and that one is readable
    // already.
    [[maybe_unused]] const ssize_t written = ::write(event, &one, sizeof one);
}

void clearWakeEvent(int event) {
    std::uint64_t count = 0;
    // Reading takes the whole count; nothing to read (EAGAIN) means nothing to clear.
    [[maybe_unused]] const ssize_t read = ::read(event, &count, sizeof count);
}

void closeWakeEvent(int event) {
    ::close(event);
}

}  // namespace velmora
