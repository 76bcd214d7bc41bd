#include "platform/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace velmora {

bool isPrivateFolder(const std::string& path, uid_t uid) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string userRuntimeFolder(uid_t uid, const char* xdgRuntimeDir, const std::string& runUserBase,
                              const std::string& tmpBase) {
    // Only an absolute path counts: a relative one would name a folder under whatever the
    // current directory happens to be.
    if (xdgRuntimeDir && xdgRuntimeDir[0] == '/' && isPrivateFolder(xdgRuntimeDir, uid))
        return xdgRuntimeDir;
    const std::string runtime = runUserBase + "/" + std::to_string(uid);
    if (isPrivateFolder(runtime, uid))
        return runtime;

    // The shared temporary folder is sticky, so once this folder exists with our owner nobody
    // else can rename or replace it; a folder someone else made first is refused, not reused.
    const std::string fallback = tmpBase + "/velmora-" + std::to_string(uid);
    ::mkdir(fallback.c_str(), 0700);
    if (isPrivateFolder(fallback, uid))
        return fallback;
    return {};
}

std::string userRuntimeFolder() {
    return userRuntimeFolder(::geteuid(), std::getenv("XDG_RUNTIME_DIR"), "/run/user", "/tmp");
}

}  // namespace velmora
