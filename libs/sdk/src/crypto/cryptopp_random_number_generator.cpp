#include "crypto/cryptopp_random_number_generator.h"

#include <cryptopp/osrng.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <exception>

namespace velmora {

void CryptoppRandomNumberGenerator::generateRandom(uint8_t* buffer, size_t size) {
    if (size == 0) {
        return;
    }
    try {
        CryptoPP::AutoSeededRandomPool pool(false, 32);
        pool.GenerateBlock(buffer, size);
    } catch (const std::exception& e) {
        // Only an operating system without a random source gets here. Callers turn these bytes
        // into keys and nonces and have no failure path, so going on would hand out
        // predictable keys.
        spdlog::critical("Random number generation failed: {}", e.what());
        std::abort();
    }
}

}  // namespace velmora
