#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// Source of cryptographically strong random bytes.
//
// Thread safety: implementations keep no state between calls, so any thread may call at any
// time. Never fails: without a working random source of the operating system the process
// ends rather than hand out predictable bytes.
class RandomNumberGenerator {
public:
    RandomNumberGenerator() = default;
    virtual ~RandomNumberGenerator() = default;
    RandomNumberGenerator(const RandomNumberGenerator&) = delete;
    RandomNumberGenerator& operator=(const RandomNumberGenerator&) = delete;

    // Fills `size` bytes of `buffer` (which the caller owns); size 0 writes nothing.
    virtual void generateRandom(uint8_t* buffer, size_t size) = 0;
};

}  // namespace velmora
