#pragma once

#include "crypto/random_number_generator.h"

namespace velmora {

// RandomNumberGenerator on the operating system's random source, asked directly for each call:
// no state is shared, no file is opened (so a process out of file descriptors still gets keys),
// and any thread may call.
class OsRandomNumberGenerator final : public RandomNumberGenerator {
public:
    OsRandomNumberGenerator() = default;
    ~OsRandomNumberGenerator() override = default;

    void generateRandom(uint8_t* buffer, size_t size) override;
};

}  // namespace velmora
