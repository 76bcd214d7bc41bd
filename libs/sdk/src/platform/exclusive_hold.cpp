/*
 * Takes and releases the exclusive advisory lock for ExclusiveHold, owning the descriptor only
 * while the lock is held.
 */
#include "platform/exclusive_hold.h"

#include <unistd.h>

#include <cerrno>

#include "platform/advisory_lock.h"

namespace velmora {

void ExclusiveHold::take(int fd) {
    if (fd < 0) {
        error_ = errno;
        return;
    }
    const AdvisoryLockResult taken = tryAdvisoryLock(fd, AdvisoryLockKind::Exclusive);
    if (taken == AdvisoryLockResult::Taken) {
        fd_ = fd;
        state_ = State::Owned;
        return;
    }
    // errno is read before close, which may change it; a lock held elsewhere leaves error() at 0.
    if (taken == AdvisoryLockResult::HeldElsewhere)
        state_ = State::HeldElsewhere;
    else
        error_ = errno;
    ::close(fd);
}

ExclusiveHold::~ExclusiveHold() {
    // Closing the only descriptor of the open file releases the flock.
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace velmora
