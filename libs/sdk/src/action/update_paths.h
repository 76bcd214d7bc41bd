#pragma once
#include <string>
#include <vector>

namespace velmora {

// Why the file list of a signed update must not be used, or an empty text when it may.
// The paths come from the network and the installer joins them to its folders by plain
// concatenation, so each must be "/" followed by "/"-separated names, none of them empty, "."
// or "..", with no "\", ":" or NUL anywhere: anything else could reach outside the installation,
// download or staging folder. No path may be listed twice either: a repeat would move the file
// just installed over the previous version kept for a rollback. The text names the first
// offending path, with unprintable bytes escaped, for the log.
std::string updatePathsProblem(const std::vector<std::string>& paths);

}  // namespace velmora
