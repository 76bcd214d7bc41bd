#pragma once
#include <string>

namespace velmora {

// Creates an empty file that only the current user may read and write (mode 0600 on Linux).
// Does nothing and returns false when the path exists already (a symbolic link included) or
// the file cannot be created; true when it created the file. Logs nothing.
bool createOwnerOnlyFile(const std::string& path);

// True when a file of owner `uid` belongs to the user this thread accesses files as (on Linux
// the file-system user id, which follows the effective one unless a thread set its own).
// Changes nothing. Safe on any thread.
bool isOwnedByThisUser(unsigned int uid);

}  // namespace velmora
