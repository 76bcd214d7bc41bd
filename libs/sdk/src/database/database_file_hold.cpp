#include "database/database_file_hold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/advisory_lock.h"

namespace velmora {

namespace {

// Files SQLite keeps beside a database while it works on it.
constexpr const char* kHeldDatabaseCompanions[] = {"-journal", "-wal", "-shm"};
// Each retry means that a holder deleted the lock file between our open and our lock; a few
// suffice unless files are deleted and made again without pause.
constexpr int kHoldAttempts = 16;

std::string holdLockPath(const std::string& databasePath) {
    return databasePath + "-lock";
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A descriptor of the lock file at `lockPath` (made owner-only when missing) that holds `kind`,
// or -1 with the reason in `result`. The lock always sits on the file that is at the path once
// it is taken: one deleted meanwhile by its exclusive holder is let go and the new one taken.
int lockHeldDatabase(const std::string& lockPath, AdvisoryLockKind kind,
                     AdvisoryLockResult& result) {
    result = AdvisoryLockResult::HeldElsewhere;
    for (int attempt = 0; attempt < kHoldAttempts; ++attempt) {
        // O_NOFOLLOW: a symbolic link planted at the path is refused, never followed.
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            result = AdvisoryLockResult::Failed;
            return -1;
        }
        result = tryAdvisoryLock(fd, kind);
        if (result != AdvisoryLockResult::Taken) {
            ::close(fd);
            return -1;
        }
        struct stat locked {};
        struct stat current {};
        if (::fstat(fd, &locked) == 0 && ::stat(lockPath.c_str(), &current) == 0 &&
            sameFile(locked, current)) {
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

bool removeIfPresent(const std::string& file) {
    return std::remove(file.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

DatabaseFileHold::~DatabaseFileHold() {
    release();
}

DatabaseFileHold::Result DatabaseFileHold::takeShared(const std::string& databasePath) {
    release();
    AdvisoryLockResult result;
    fd_ = lockHeldDatabase(holdLockPath(databasePath), AdvisoryLockKind::Shared, result);
    if (fd_ >= 0) {
        return Result::kTaken;
    }
    return result == AdvisoryLockResult::HeldElsewhere ? Result::kHeldElsewhere
                                                       : Result::kUnavailable;
}

bool DatabaseFileHold::takeAlone() {
    return fd_ >= 0 && tryAdvisoryLock(fd_, AdvisoryLockKind::Exclusive) == AdvisoryLockResult::Taken;
}

bool DatabaseFileHold::removalPending() const {
    struct stat status {};
    return fd_ >= 0 && ::fstat(fd_, &status) == 0 && status.st_size > 0;
}

void DatabaseFileHold::release() {
    if (fd_ >= 0) {
        // Closing the lock file's only descriptor of this open file lets the lock go.
        ::close(fd_);
        fd_ = -1;
    }
}

DatabaseFileDeletion deleteDatabaseFilesWhenFree(const std::string& path, bool markPending) {
    const std::string lockPath = holdLockPath(path);
    if (markPending) {
        // Marked before the attempt: a holder that lets go after the attempt failed finds the
        // mark, and one that let go before it leaves the attempt free to succeed.
        const int mark = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW |
                                                      O_CLOEXEC, 0600);
        if (mark >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(mark, "R", 1);
            ::close(mark);
        }
    }
    AdvisoryLockResult result;
    const int fd = lockHeldDatabase(lockPath, AdvisoryLockKind::Exclusive, result);
    DatabaseFileDeletion deletion;
    if (fd < 0 && result == AdvisoryLockResult::HeldElsewhere) {
        deletion.outcome = DatabaseFileDeletion::kHeldElsewhere;
        return deletion;
    }
    // Without a lock file (a folder that takes no new file) no holder can have one either.
    // The companions go first: a journal or log must never outlive its file, or a new file of
    // the same name would be rebuilt from it.
    std::vector<std::string> files;
    for (const char* suffix : kHeldDatabaseCompanions) {
        files.push_back(path + suffix);
    }
    files.push_back(path);
    // The lock file goes last, while still locked: whoever opened it meanwhile finds it gone
    // once it holds it, and makes a new one.
    files.push_back(lockPath);
    for (const std::string& file : files) {
        if (!removeIfPresent(file)) {
            deletion = {DatabaseFileDeletion::kFailed, file,
                        std::error_code(errno, std::generic_category())};
            break;
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return deletion;
}

void deletePendingDatabaseFiles(const std::string& path) {
    struct stat status {};
    if (::stat(holdLockPath(path).c_str(), &status) == 0 && status.st_size > 0) {
        deleteDatabaseFilesWhenFree(path, false);
    }
}

}  // namespace velmora
