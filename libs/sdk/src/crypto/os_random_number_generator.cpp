#include "crypto/os_random_number_generator.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/os_random.h"

namespace velmora {

void OsRandomNumberGenerator::generateRandom(uint8_t* buffer, size_t size) {
    if (size == 0) {
        return;
    }
    if (!fillFromOsRandom(buffer, size)) {
        // Only an operating system without a random source gets here. Callers turn these bytes
        // into keys and nonces and have no failure path, so going on would hand out
        // predictable keys.
        spdlog::critical("Random number generation failed: {}", std::strerror(errno));
        std::abort();
    }
}

}  // namespace velmora
