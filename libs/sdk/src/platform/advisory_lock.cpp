/*
 * Thin wrappers over flock and fcntl for the advisory locks of the header; none keeps state.
 */
#include "platform/advisory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace velmora {

AdvisoryLockResult tryAdvisoryLock(int fd, AdvisoryLockKind kind) {
    const int operation = (kind == AdvisoryLockKind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int rc;
    // EINTR only means a signal interrupted the call; LOCK_NB keeps the retry from ever blocking.
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return AdvisoryLockResult::Taken;
    return errno == EWOULDBLOCK ? AdvisoryLockResult::HeldElsewhere : AdvisoryLockResult::Failed;
}

void releaseAdvisoryLock(int fd) {
    ::flock(fd, LOCK_UN);
}

int shareLockedOpenFile(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

}  // namespace velmora
