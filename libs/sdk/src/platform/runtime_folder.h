#pragma once
#include <sys/types.h>

#include <string>

namespace velmora {

// The folder that holds the current user's lock files: $XDG_RUNTIME_DIR when it is set to a
// private folder of the user (the session's runtime folder, which a sandbox or a test run may give
// a process of its own), else /run/user/<uid> when it is a private folder of the user, otherwise
// /tmp/velmora-<uid>, created with mode 0700 when missing and used only when it too is a private
// folder of the user. Empty when none is: another user could otherwise plant or steal the lock.
// Logs nothing.
std::string userRuntimeFolder();

// The same choice for uid under other base folders (the two above are "/run/user" and "/tmp"),
// with xdgRuntimeDir the value of XDG_RUNTIME_DIR (null when unset).
std::string userRuntimeFolder(uid_t uid, const char* xdgRuntimeDir, const std::string& runUserBase,
                              const std::string& tmpBase);

// True when path is a real folder (not a symbolic link) owned by uid that neither its group nor
// others can write to.
bool isPrivateFolder(const std::string& path, uid_t uid);

}  // namespace velmora
