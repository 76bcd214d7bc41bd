#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace velmora {

// A connection's hold on a database file, shared by every connection that has the file open in
// this process or any other: an advisory lock on a lock file beside it ("<file>-lock", owner
// only, empty while no removal is pending). Only a plain file of this user with no other name is
// used as the lock file: it is opened without blocking and never through a link, and whatever
// else sits at that name (a FIFO, a folder, a link, a file another name shares) is never
// written, locked or removed; the database is then not used (Result::kRefused). The lock sits on a file of its own because SQLite's
// byte-range locks on the database file are dropped whenever any descriptor of that file in the
// process is closed; descriptors of the lock file may open and close at any time.
//
// Only a holder of the exclusive lock deletes, discards or changes the journal of the database
// file; a removal asked for while others hold it is recorded (an empty file "<file>-removal",
// and a byte written into the lock file where the share allows it), and the last holder, or the
// next start that sweeps the folder, carries it out (deletePendingDatabaseFiles,
// deleteLeftDatabases). Holds of this process are also counted in the process, so that where
// flock is kept per process (NFS) no step of this process takes a file that another of its
// connections holds for free.
//
// Threads: one object is used by one thread at a time; the functions are safe on any thread.
class DatabaseFileHold {
public:
    enum class Result {
        kTaken,          // held, shared
        kHeldElsewhere,  // another open file holds it exclusively (it is being deleted)
        kUnavailable,    // no lock file can be made or locked here: the file goes unguarded
        kRefused,        // the lock file's name holds something else: the file is not to be used
    };

    DatabaseFileHold() = default;
    DatabaseFileHold(const DatabaseFileHold&) = delete;
    DatabaseFileHold& operator=(const DatabaseFileHold&) = delete;
    ~DatabaseFileHold();

    // Takes the shared hold on `databasePath` (any previous hold is let go first). An exclusive
    // hold of another with no removal recorded is waited out for a bounded moment (a few
    // seconds, looked at again every few milliseconds) before kHeldElsewhere.
    Result takeShared(const std::string& databasePath);
    // As takeShared, for a connection about to use the file: a removal left pending while
    // others held it is carried out first when no one else holds it now (`removedLeft` tells),
    // and the hold taken on the new file's lock file; kHeldElsewhere when another holds it.
    Result takeForUse(const std::string& databasePath, bool& removedLeft);
    // Converts the hold to exclusive: true when no other open file holds the database. False
    // otherwise, and then the hold may be gone (the kernel drops a lock before a conversion
    // fails): call it only once the connection that needed the hold is closed.
    bool takeAlone();
    // True when a removal of the database is pending.
    bool removalPending() const;
    // Lets the hold go; no effect without one.
    void release();

private:
    Result takeSharedOnce(const std::string& databasePath);

    int fd_ = -1;
    std::string path_;
    // The lock file's identity while it is counted among this process's holds.
    std::optional<std::pair<dev_t, ino_t>> held_;
};

struct DatabaseFileDeletion {
    enum Outcome {
        kDeleted,        // none of the files is left (also when none was there)
        kHeldElsewhere,  // another open file holds the database: nothing was deleted
        kFailed,         // a file could not be deleted: the first one and why
        kRefused,        // the lock file's name (failedFile) holds something else: nothing was
                         // deleted or written
    } outcome = kDeleted;
    std::string failedFile;
    std::error_code error;
};

// Deletes the database file at `path`, its companions ("-journal", "-wal", "-shm") and its lock
// file when no open file holds it; a companion that cannot be deleted stops it before the file
// itself. While another holds it nothing is deleted; with `markPending` the removal is then
// left to the last holder. Logs nothing.
DatabaseFileDeletion deleteDatabaseFilesWhenFree(const std::string& path, bool markPending);

// Called after letting go of `path`: carries out a pending removal when no one else holds it.
void deletePendingDatabaseFiles(const std::string& path);

// True when the lock file's name of the database `path` holds something that is not a lock file
// this user can use (what takeShared answers with kRefused). Opens nothing that is not a plain
// file, never blocks, writes and locks nothing.
bool isLockNameRefused(const std::string& path);

// Logs that the lock file's name of the database `databasePath` holds something that is not a
// lock file of this user, and what the user may do about it.
void logRefusedLockFile(const std::string& databasePath);

// A database that deleteLeftDatabases found left behind.
struct LeftDatabase {
    enum Reason {
        kLeftForRemoval,  // its removal was asked while another held it
        kMarkedInHeader,  // its header carries a negative user version: its file never
                          // outlives its session
    } reason = kLeftForRemoval;
    std::string path;
    DatabaseFileDeletion deletion;  // kDeleted, or kFailed with the file that stayed
};

// Deletes, as deleteDatabaseFilesWhenFree does, every database whose path begins with
// `pathPrefix` (a folder, "/", and the start of a file name; no folder: the current one; an
// empty prefix names nothing) and whose lock file is there, when it is left for removal or its
// header carries a negative user version, and no open file holds it. Each file is looked at
// first without any lock (the lock file's size, the removal mark, the header); only one that
// looks left is locked, exclusively and without waiting, looked at again and deleted under that
// lock, so a kept file is never locked and no connection opens a deleted one meanwhile. Left
// alone: a database held (shared or exclusive, here or elsewhere), one whose lock file is not a
// plain file of this user or cannot be locked, one without a lock file, one whose header cannot
// be read (not there, too short, not a database, a link), and every unmarked one. The header is
// read from the file itself with a plain read, never of a file this process holds: nothing is
// written, and no lock of SQLite is taken or lost.
// Logs nothing.
std::vector<LeftDatabase> deleteLeftDatabases(const std::string& pathPrefix);

}  // namespace velmora
