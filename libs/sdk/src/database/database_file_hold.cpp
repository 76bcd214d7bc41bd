#include "database/database_file_hold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/advisory_lock.h"
#include "platform/owner_only_file.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {

// Files SQLite keeps beside a database while it works on it.
constexpr const char* kHeldDatabaseCompanions[] = {"-journal", "-wal", "-shm"};
// Each retry means that a holder deleted the lock file between our open and our lock, or made
// it between our look and our creation; a few suffice unless files are deleted and made again
// without pause.
constexpr int kHoldAttempts = 16;
// How long a start waits out an exclusive hold that no removal was recorded for, and how often
// it looks again meanwhile.
constexpr auto kShortHoldWait = std::chrono::seconds(5);
constexpr auto kShortHoldPause = std::chrono::milliseconds(10);

std::string holdLockPath(const std::string& databasePath) {
    return databasePath + "-lock";
}

// A removal left to the last holder is recorded by this name as well as by a byte written into
// the lock file: a share that refuses writes into a file another open file has locked (SMB
// does) still takes a new name.
std::string removalMarkPath(const std::string& databasePath) {
    return databasePath + "-removal";
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock files that holds of this process have, by file identity, with how many holds each.
// Where flock is kept per process (NFS turns it into a lock of the process), this process's
// own exclusive attempt does not conflict with its own shared holds, so the holds are counted
// here too. Every step that takes or gives up a hold, or decides on a file by its locks, runs
// under the mutex: a file found not held here stays so until the step ends.
using FileIdentity = std::pair<dev_t, ino_t>;

std::mutex& holdsHereMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<FileIdentity, int>& holdsHere() {
    static std::map<FileIdentity, int> holds;
    return holds;
}

FileIdentity identityOf(const struct stat& status) {
    return {status.st_dev, status.st_ino};
}

// Requires holdsHereMutex.
bool isHeldHere(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && holdsHere().count(identityOf(status)) > 0;
}

// What the lock file's name was found to hold.
enum class LockFileFound {
    kUsable,   // a plain file of this user with no other name: opened
    kMissing,  // nothing, and none was to be made
    kForeign,  // something else (a FIFO, a folder, a link, a file another name shares, a file of
               // another user or one this user cannot open): never opened for writing, never
               // locked, never removed
    kFailed,   // nothing, and none could be made (the folder takes no new file)
    kChanging, // made and removed by others at every look: treated as held by them
};

// Only such a file is ours to lock, mark and remove: anything else at the name may be another
// program's, and what is written into it, or a hang on it, reaches beyond the database.
bool isUsableLockFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && isOwnedByThisUser(status.st_uid);
}

// A removal mark counts, and is removed, only when it is a plain file of this user, as a lock
// file is: anything else at its name is another program's.
bool hasRemovalMark(const std::string& databasePath) {
    struct stat status {};
    return ::lstat(removalMarkPath(databasePath).c_str(), &status) == 0 &&
           isUsableLockFile(status);
}

// True when a removal of the database is pending: its lock file (open as `lockFd`) holds a
// byte, or the removal mark is there.
bool removalRecorded(const std::string& databasePath, int lockFd) {
    struct stat status {};
    return (::fstat(lockFd, &status) == 0 && status.st_size > 0) ||
           hasRemovalMark(databasePath);
}

// The lock file at `lockPath` opened for reading and writing, made owner-only when missing and
// `create`; -1 otherwise, with the reason in `found`. Never blocks and never follows a link:
// the name is looked at first, so a FIFO is never opened at all, and the open file is checked
// again, so one put in place meanwhile is let go unwritten. A new file is made with O_EXCL: a
// name taken meanwhile is looked at again, never opened as found by the creation.
int openLockFile(const std::string& lockPath, bool create, LockFileFound& found) {
    found = LockFileFound::kFailed;
    for (int attempt = 0; attempt < kHoldAttempts; ++attempt) {
        struct stat named {};
        int fd = -1;
        if (::lstat(lockPath.c_str(), &named) == 0) {
            if (!isUsableLockFile(named)) {
                found = LockFileFound::kForeign;
                return -1;
            }
            fd = ::open(lockPath.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        } else if (errno != ENOENT) {
            // The folder cannot be searched: nothing there can be opened either.
            return -1;
        } else if (!create) {
            found = LockFileFound::kMissing;
            return -1;
        } else {
            fd = ::open(lockPath.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) {
                found = LockFileFound::kFailed;
                return -1;
            }
        }
        if (fd < 0) {
            // Made or removed meanwhile (EEXIST, ENOENT): looked at again. Anything else is
            // a name this user cannot open, and so not a lock file of ours.
            if (errno == EEXIST || errno == ENOENT) {
                continue;
            }
            found = LockFileFound::kForeign;
            return -1;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && opened.st_nlink == 0) {
            // Removed by its exclusive holder between the open and this look: the name is
            // looked at again, as it is now.
            ::close(fd);
            continue;
        }
        if (::fstat(fd, &opened) != 0 || !isUsableLockFile(opened)) {
            ::close(fd);
            found = LockFileFound::kForeign;
            return -1;
        }
        found = LockFileFound::kUsable;
        return fd;
    }
    found = LockFileFound::kChanging;
    return -1;
}

// How a lock on a database's lock file went.
enum class LockOutcome {
    kLocked,         // held through the descriptor
    kHeldElsewhere,  // another open file holds a conflicting lock
    kForeign,        // the name holds no lock file of ours (LockFileFound::kForeign)
    kUnavailable,    // no lock file can be made or locked here
};

// True while `fd` is the file at `lockPath`: a holder that removed the name meanwhile left it.
bool nameHoldsFile(const std::string& lockPath, int fd) {
    struct stat held {};
    struct stat current {};
    return ::fstat(fd, &held) == 0 && ::lstat(lockPath.c_str(), &current) == 0 &&
           sameFile(held, current);
}

// A descriptor of the lock file at `lockPath` (made when missing and `create`) that holds
// `kind`, or -1 with the reason in `outcome`. The lock always sits on the file that is at the
// path once it is taken: one deleted meanwhile by its exclusive holder is let go and the new
// one taken.
int lockHeldDatabase(const std::string& lockPath, AdvisoryLockKind kind, bool create,
                     LockOutcome& outcome) {
    outcome = LockOutcome::kHeldElsewhere;
    for (int attempt = 0; attempt < kHoldAttempts; ++attempt) {
        LockFileFound found;
        const int fd = openLockFile(lockPath, create, found);
        if (fd < 0) {
            switch (found) {
                case LockFileFound::kForeign:
                    outcome = LockOutcome::kForeign;
                    break;
                case LockFileFound::kChanging:
                    outcome = LockOutcome::kHeldElsewhere;
                    break;
                default:
                    outcome = LockOutcome::kUnavailable;
                    break;
            }
            return -1;
        }
        const AdvisoryLockResult result = tryAdvisoryLock(fd, kind);
        if (result != AdvisoryLockResult::Taken) {
            ::close(fd);
            outcome = result == AdvisoryLockResult::HeldElsewhere ? LockOutcome::kHeldElsewhere
                                                                  : LockOutcome::kUnavailable;
            return -1;
        }
        if (nameHoldsFile(lockPath, fd)) {
            outcome = LockOutcome::kLocked;
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

bool removeIfPresent(const std::string& file) {
    return std::remove(file.c_str()) == 0 || errno == ENOENT;
}

// Deletes `files` in order; stops at the first one that cannot be deleted.
DatabaseFileDeletion deleteInOrder(const std::vector<std::string>& files) {
    DatabaseFileDeletion deletion;
    for (const std::string& file : files) {
        if (!removeIfPresent(file)) {
            deletion = {DatabaseFileDeletion::kFailed, file,
                        std::error_code(errno, std::generic_category())};
            break;
        }
    }
    return deletion;
}

// The companions, then the database: a journal or log must never outlive its file, or a new
// file of the same name would be rebuilt from it.
std::vector<std::string> databaseAndCompanions(const std::string& path) {
    std::vector<std::string> files;
    for (const char* suffix : kHeldDatabaseCompanions) {
        files.push_back(path + suffix);
    }
    files.push_back(path);
    return files;
}

// Deletes the companions, the database, its removal mark and then its lock file, whose lock the
// caller holds (or where none can be made); stops at the first file that cannot be deleted.
DatabaseFileDeletion deleteHeldDatabaseFiles(const std::string& path) {
    std::vector<std::string> files = databaseAndCompanions(path);
    if (hasRemovalMark(path)) {
        files.push_back(removalMarkPath(path));
    }
    // The lock file goes last, while still locked: whoever opened it meanwhile finds it gone
    // once it holds it, and makes a new one.
    files.push_back(holdLockPath(path));
    return deleteInOrder(files);
}

// SQLite's file header: its first 100 bytes, a fixed text first and the user version, a
// big-endian 32-bit number, at byte 60.
constexpr char kDatabaseHeaderText[] = "SQLite format 3";
constexpr std::size_t kDatabaseHeaderSize = 100;
constexpr std::size_t kUserVersionOffset = 60;

// True when the database file at `path` is a plain file whose header carries a negative user
// version: the mark of a file that never outlives its session. A name that holds anything else
// (a link, a FIFO), a file too short or without the header text reads as false. The file is
// opened for reading only, never blocking: nothing of it changes. Requires holdsHereMutex and
// that no hold of this process is on the file: closing the descriptor then drops no lock that
// SQLite holds on it for a connection of this process.
bool headerMarksSessionOnly(const std::string& path) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat opened {};
    unsigned char header[kDatabaseHeaderSize] = {};
    const bool read = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                      sameFile(named, opened) &&
                      ::pread(fd, header, sizeof header, 0) ==
                          static_cast<ssize_t>(sizeof header);
    ::close(fd);
    if (!read || std::memcmp(header, kDatabaseHeaderText, sizeof kDatabaseHeaderText) != 0) {
        return false;
    }
    std::uint32_t version = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        version = (version << 8) | header[kUserVersionOffset + i];
    }
    return static_cast<std::int32_t>(version) < 0;
}

// Why the database `path` is left behind, judged without taking any lock; false when it is not.
// Requires holdsHereMutex.
bool looksLeft(const std::string& path, LeftDatabase::Reason& reason) {
    struct stat lock {};
    if (::lstat(holdLockPath(path).c_str(), &lock) != 0 || !isUsableLockFile(lock)) {
        return false;
    }
    // A file this process holds is not left, whatever its marks say (its holder carries out a
    // pending removal when it lets go); nor is its lock file opened or its header read here,
    // where closing a descriptor would drop the locks of its holders.
    if (holdsHere().count(identityOf(lock)) > 0) {
        return false;
    }
    if (lock.st_size > 0 || hasRemovalMark(path)) {
        reason = LeftDatabase::kLeftForRemoval;
        return true;
    }
    reason = LeftDatabase::kMarkedInHeader;
    return headerMarksSessionOnly(path);
}

// The database `path` when it is left behind and no one holds it: its files deleted while its
// lock is held alone. False when it is kept. Only a file that looks left is locked at all: a
// session of another process that opens a kept file meanwhile must never find it held.
bool deleteLeftDatabase(const std::string& path, LeftDatabase& left) {
    std::lock_guard lock(holdsHereMutex());
    LeftDatabase::Reason reason = LeftDatabase::kLeftForRemoval;
    if (!looksLeft(path, reason)) {
        return false;
    }
    LockOutcome outcome;
    const int fd =
        lockHeldDatabase(holdLockPath(path), AdvisoryLockKind::Exclusive, false, outcome);
    if (fd < 0) {
        return false;
    }
    // Looked at again under the lock: a session that takes the file from here on finds it held
    // for its removal, and one that had it has let go for good.
    const bool isLeft = !isHeldHere(fd) && looksLeft(path, reason);
    if (isLeft) {
        left.reason = reason;
        left.path = path;
        left.deletion = deleteHeldDatabaseFiles(path);
    }
    ::close(fd);
    return isLeft;
}

// True when a removal of the database is recorded, looked at by name only: a byte in its lock
// file, or the removal mark.
bool removalRecordedByName(const std::string& databasePath) {
    struct stat lock {};
    return (::lstat(holdLockPath(databasePath).c_str(), &lock) == 0 && isUsableLockFile(lock) &&
            lock.st_size > 0) ||
           hasRemovalMark(databasePath);
}

}  // namespace

DatabaseFileHold::~DatabaseFileHold() {
    release();
}

DatabaseFileHold::Result DatabaseFileHold::takeShared(const std::string& databasePath) {
    // An exclusive hold with no removal recorded is short: a connection that puts the file at
    // rest, or a sweep that looks at it again under the lock. Taken for a removal it would make
    // a start move to another name for good, so it is waited out for a bounded moment.
    const auto deadline = std::chrono::steady_clock::now() + kShortHoldWait;
    for (;;) {
        const Result result = takeSharedOnce(databasePath);
        if (result != Result::kHeldElsewhere || removalRecordedByName(databasePath) ||
            std::chrono::steady_clock::now() >= deadline) {
            return result;
        }
        std::this_thread::sleep_for(kShortHoldPause);
    }
}

DatabaseFileHold::Result DatabaseFileHold::takeForUse(const std::string& databasePath,
                                                      bool& removedLeft) {
    removedLeft = false;
    const Result held = takeShared(databasePath);
    if (held != Result::kTaken || !removalPending()) {
        return held;
    }
    // The file's session ended while another connection held it; no one holds it now but this
    // one: it goes, and a new file is made in its place.
    release();
    if (deleteDatabaseFilesWhenFree(databasePath, false).outcome !=
        DatabaseFileDeletion::kDeleted) {
        return Result::kHeldElsewhere;
    }
    removedLeft = true;
    return takeShared(databasePath);
}

DatabaseFileHold::Result DatabaseFileHold::takeSharedOnce(const std::string& databasePath) {
    release();
    std::lock_guard lock(holdsHereMutex());
    LockOutcome outcome;
    fd_ = lockHeldDatabase(holdLockPath(databasePath), AdvisoryLockKind::Shared, true, outcome);
    switch (outcome) {
        case LockOutcome::kLocked: {
            struct stat status {};
            if (::fstat(fd_, &status) == 0) {
                held_ = identityOf(status);
                ++holdsHere()[*held_];
            }
            path_ = databasePath;
            return Result::kTaken;
        }
        case LockOutcome::kHeldElsewhere:
            return Result::kHeldElsewhere;
        case LockOutcome::kForeign:
            return Result::kRefused;
        case LockOutcome::kUnavailable:
            break;
    }
    return Result::kUnavailable;
}

bool DatabaseFileHold::takeAlone() {
    if (fd_ < 0) {
        return false;
    }
    std::lock_guard lock(holdsHereMutex());
    // Another hold of this process is another connection, whatever the kernel says.
    if (held_ && holdsHere()[*held_] > 1) {
        return false;
    }
    return tryAdvisoryLock(fd_, AdvisoryLockKind::Exclusive) == AdvisoryLockResult::Taken;
}

bool DatabaseFileHold::removalPending() const {
    return fd_ >= 0 && removalRecorded(path_, fd_);
}

void DatabaseFileHold::release() {
    if (fd_ < 0) {
        return;
    }
    std::lock_guard lock(holdsHereMutex());
    if (held_) {
        auto found = holdsHere().find(*held_);
        if (found != holdsHere().end() && --found->second == 0) {
            holdsHere().erase(found);
        }
        held_.reset();
    }
    // Closing the lock file's only descriptor of this open file lets the lock go.
    ::close(fd_);
    fd_ = -1;
}

DatabaseFileDeletion deleteDatabaseFilesWhenFree(const std::string& path, bool markPending) {
    const std::string lockPath = holdLockPath(path);
    DatabaseFileDeletion refused;
    refused.outcome = DatabaseFileDeletion::kRefused;
    refused.failedFile = lockPath;
    if (markPending) {
        // Marked before the attempt: a holder that lets go after the attempt failed finds the
        // mark, and one that let go before it leaves the attempt free to succeed. Nothing is
        // marked beside a lock file's name that holds something else.
        LockFileFound found;
        const int mark = openLockFile(lockPath, true, found);
        if (found == LockFileFound::kForeign) {
            return refused;
        }
        const int named = ::open(removalMarkPath(path).c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC,
                                 0600);
        if (named >= 0) {
            ::close(named);
        }
        // Also written into the lock file, where the share allows it, for every reader that
        // knows only that form.
        if (mark >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(mark, "R", 1);
            ::close(mark);
        }
    }
    std::lock_guard lock(holdsHereMutex());
    LockOutcome outcome;
    const int fd = lockHeldDatabase(lockPath, AdvisoryLockKind::Exclusive, true, outcome);
    if (outcome == LockOutcome::kHeldElsewhere || (fd >= 0 && isHeldHere(fd))) {
        if (fd >= 0) {
            ::close(fd);
        }
        DatabaseFileDeletion deletion;
        deletion.outcome = DatabaseFileDeletion::kHeldElsewhere;
        return deletion;
    }
    if (outcome == LockOutcome::kForeign) {
        return refused;
    }
    // Without a lock file (a folder that takes no new file) no holder can have one either.
    const DatabaseFileDeletion deletion = deleteHeldDatabaseFiles(path);
    if (fd >= 0) {
        ::close(fd);
    }
    return deletion;
}

bool isLockNameRefused(const std::string& path) {
    LockFileFound found;
    const int fd = openLockFile(holdLockPath(path), false, found);
    if (fd >= 0) {
        ::close(fd);
    }
    return found == LockFileFound::kForeign;
}

void logRefusedLockFile(const std::string& databasePath) {
    // Whatever sits at the lock file's name is another program's: it is left as it is, and the
    // database it should guard is not used, since no connection may use it without its lock.
    // Removing that thing is the user's call, and lets the name serve again.
    logAt("velmora::DatabaseFileHold", spdlog::level::err,
          "[db][{}] The lock file {}-lock is not a plain file of this user: it is left as it is "
          "and this name is not used; remove {}-lock to use it again",
          databasePath, databasePath, databasePath);
}

void deletePendingDatabaseFiles(const std::string& path) {
    LockFileFound found;
    const int fd = openLockFile(holdLockPath(path), false, found);
    if (fd < 0) {
        return;
    }
    const bool pending = removalRecorded(path, fd);
    ::close(fd);
    if (pending) {
        deleteDatabaseFilesWhenFree(path, false);
    }
}

std::vector<LeftDatabase> deleteLeftDatabases(const std::string& pathPrefix) {
    constexpr std::string_view kLockSuffix = "-lock";
    if (pathPrefix.empty()) {
        // Not every database of the current folder: nothing was named.
        return {};
    }
    const std::size_t slash = pathPrefix.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : pathPrefix.substr(0, slash + 1);
    const std::string namePrefix = pathPrefix.substr(folder.size());
    std::vector<std::string> candidates;
    std::error_code error;
    // Entries are only named here: what each one is, is looked at through its own checks.
    std::filesystem::directory_iterator entries(folder.empty() ? "." : folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        // Every database that a connection ever held has its lock file: the lock file names it.
        if (name.size() > namePrefix.size() + kLockSuffix.size() &&
            name.compare(0, namePrefix.size(), namePrefix) == 0 &&
            name.compare(name.size() - kLockSuffix.size(), kLockSuffix.size(), kLockSuffix) ==
                0) {
            candidates.push_back(folder + name.substr(0, name.size() - kLockSuffix.size()));
        }
    }
    // Deleted once the listing is done: a folder changed while it is read may list a name twice
    // or not at all.
    std::vector<LeftDatabase> found;
    for (const std::string& path : candidates) {
        LeftDatabase left;
        if (deleteLeftDatabase(path, left)) {
            found.push_back(std::move(left));
        }
    }
    return found;
}

}  // namespace velmora
