#pragma once
#include <string>

namespace velmora {

// Downloads and archives are written under a temporary name beside their target and renamed to
// it only once they are whole, so a file at its final name is always complete: a failure, a
// cancel or a kill leaves at most this temporary file, never a partial one at the target.
inline constexpr const char* kPartFileSuffix = ".velmora-part";

inline std::string partFilePath(const std::string& target) { return target + kPartFileSuffix; }

}  // namespace velmora
