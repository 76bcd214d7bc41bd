#include "platform/os_random.h"

#include <sys/random.h>

#include <cerrno>

namespace velmora {

bool fillFromOsRandom(std::uint8_t* buffer, std::size_t size) {
    // getrandom may return fewer bytes than asked for large requests or when a signal arrives;
    // the loop takes the rest.
    while (size > 0) {
        const ssize_t got = ::getrandom(buffer, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        buffer += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace velmora
