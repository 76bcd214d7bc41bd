#include "platform/single_instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/advisory_lock.h"
#include "platform/runtime_folder.h"

namespace velmora {

std::string SingleInstanceLock::lockFilePath(const std::string& folder, const std::string& name) {
    std::string file = name;
    std::replace(file.begin(), file.end(), '/', '_');
    return folder + "/" + file + ".lock";
}

SingleInstanceLock::SingleInstanceLock(const std::string& name)
    : SingleInstanceLock(userRuntimeFolder(), name) {}

SingleInstanceLock::SingleInstanceLock(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return;
    // O_NOFOLLOW: a symbolic link planted at the lock path is refused, never followed.
    const std::string path = lockFilePath(folder, name);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return;
    }
    const AdvisoryLockResult taken = tryAdvisoryLock(fd, AdvisoryLockKind::Exclusive);
    if (taken == AdvisoryLockResult::Taken) {
        fd_ = fd;
        state_ = State::Owned;
        return;
    }
    state_ = taken == AdvisoryLockResult::HeldElsewhere ? State::HeldElsewhere : State::Unavailable;
    ::close(fd);
}

SingleInstanceLock::~SingleInstanceLock() {
    // Closing the only descriptor of the open file releases the flock.
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace velmora
