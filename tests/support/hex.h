#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

// Lower-case hexadecimal text of bytes, and back (an odd last digit is ignored).
std::string hexOf(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> bytesFromHex(const std::string& hex);

}  // namespace velmora::test
