#pragma once

#include "crypto/random_number_generator.h"

namespace velmora {

// RandomNumberGenerator on Crypto++: every call seeds a fresh pool from the operating system
// and discards it, so no state is shared and any thread may call.
class CryptoppRandomNumberGenerator final : public RandomNumberGenerator {
public:
    CryptoppRandomNumberGenerator() = default;
    ~CryptoppRandomNumberGenerator() override = default;

    void generateRandom(uint8_t* buffer, size_t size) override;
};

}  // namespace velmora
