#include "platform/process_id.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {

std::uint32_t currentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

bool processMayBeRunning(std::uint32_t id) {
    // Signal 0 only asks whether the process exists; ids past pid_t's range name none, and 0
    // would mean the caller's own process group.
    if (id == 0 || id > 0x7FFFFFFFu)
        return id == 0;
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

}  // namespace velmora
