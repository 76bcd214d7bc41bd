#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/advisory_lock.h"

namespace velmora::test {

// A file opened and locked as a transfer of another process holds its temporary file: a lock
// belongs to the open file, so an open of this process stands for another process's. The lock
// goes with this object.
class LockedElsewhere {
public:
    explicit LockedElsewhere(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)),
          locked_(fd_ >= 0 &&
                  tryAdvisoryLock(fd_, AdvisoryLockKind::Exclusive) == AdvisoryLockResult::Taken) {}
    ~LockedElsewhere() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LockedElsewhere(const LockedElsewhere&) = delete;
    LockedElsewhere& operator=(const LockedElsewhere&) = delete;

    // False when the file is missing or another open file holds a lock on it.
    bool locked() const { return locked_; }

private:
    const int fd_;
    const bool locked_;
};

}  // namespace velmora::test
