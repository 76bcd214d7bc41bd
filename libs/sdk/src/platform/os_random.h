#pragma once
#include <cstddef>
#include <cstdint>

namespace velmora {

// Fills `size` bytes of `buffer` from the operating system's random source (its CSPRNG, once
// seeded at boot), with no file descriptor and no state of ours. Any thread may call. False
// only when the system has no such source or refuses it; the buffer's contents are then
// unspecified.
bool fillFromOsRandom(std::uint8_t* buffer, std::size_t size);

}  // namespace velmora
