#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace velmora {

class MutableNodeData;

// Natural order of two names: ASCII letters compare without case, other bytes as signed 8-bit
// values (so bytes above 0x7F come before every ASCII character), digit runs compare as
// numbers (as decimal fractions right after a "."), and a run of blanks after a blank counts
// as one. Returns -1, 0 or +1.
int naturalCompare(std::string_view a, std::string_view b);

// Byte-by-byte comparison after ASCII lower-casing, bytes taken as unsigned, as the Windows
// runtime's _stricmp does. Returns -1, 0 or +1.
int caseInsensitiveCompare(std::string_view a, std::string_view b);

// Sorts `nodes` in place by `orderCode`. The sign of an order code gives the direction
// (positive ascending, negative descending), its magnitude the key: 1 and 2 the name in natural
// order, 3 the name as caseInsensitiveCompare orders it, 4 and 5 the creation time, 6 the size.
// 0 and magnitudes above 6 leave the list as it was built. Non-file nodes come before files in both
// directions; equal keys are ordered by object identity, so the order is strict whatever the
// algorithm.
void sortNodes(std::vector<std::shared_ptr<MutableNodeData>>& nodes, std::int32_t orderCode);

}  // namespace velmora
