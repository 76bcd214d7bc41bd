#include "crypto/cryptopp_random_number_generator.h"

#include <cryptopp/osrng.h>

namespace velmora {

void CryptoppRandomNumberGenerator::generateRandom(uint8_t* buffer, size_t size) {
    if (size == 0) {
        return;
    }
    CryptoPP::AutoSeededRandomPool pool(false, 32);
    pool.GenerateBlock(buffer, size);
}

}  // namespace velmora
