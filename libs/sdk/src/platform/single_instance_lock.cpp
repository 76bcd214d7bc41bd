/*
 * Opens, or creates, the lock file at a path built from a folder and a name, and refuses to follow
 * a link there. It checks that the descriptor is a regular file owned by the effective user, and
 * only then hands it to take. Any failure before take closes the descriptor, so the lock is never
 * held.
 */
#include "platform/single_instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/runtime_folder.h"

namespace velmora {

std::string SingleInstanceLock::lockFilePath(const std::string& folder, const std::string& name) {
    std::string file = name;
    // Example: name "a/b" in "/run/user/1000" gives "/run/user/1000/a_b.lock".
    std::replace(file.begin(), file.end(), '/', '_');
    return folder + "/" + file + ".lock";
}

SingleInstanceLock::SingleInstanceLock(const std::string& name)
    : SingleInstanceLock(userRuntimeFolder(), name) {}

SingleInstanceLock::SingleInstanceLock(const std::string& folder, const std::string& name) {
    // An empty folder is how userRuntimeFolder reports that no private folder exists, so nothing
    // is opened.
    if (folder.empty())
        return;
    // O_NOFOLLOW: a symbolic link planted at the lock path is refused, never followed.
    const std::string path = lockFilePath(folder, name);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return;
    struct stat st {};
    // O_CREAT also opens a file that already exists, so the owner check refuses a file someone
    // else created at the path.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return;
    }
    take(fd);
}

}  // namespace velmora
