#pragma once

namespace velmora {

// Advisory whole-file locks between open files, in this process or any other, whatever pid
// namespace it runs in: the kernel ties the lock to the open file, not to a pid, and drops it
// when the last descriptor of that open file closes (also when its holder dies). Two opens of
// one file in one process conflict like two processes do. Independent of the byte-range locks
// SQLite takes on its own descriptors.
enum class AdvisoryLockKind {
    Shared,     // any number of open files may hold it together: "I have this file open"
    Exclusive,  // no other open file holds any lock on it
};

enum class AdvisoryLockResult {
    Taken,          // the lock is held through fd (a held lock of the other kind was converted)
    HeldElsewhere,  // another open file holds a conflicting lock. A lock of the other kind
                    // that fd held is gone too: Linux drops it before it tries the new one, so
                    // a holder never converts while it must keep what it has.
    Failed,         // the file system refused the lock (errno tells); nothing changed
};

// Tries once, never waits, never logs. Safe on any thread.
AdvisoryLockResult tryAdvisoryLock(int fd, AdvisoryLockKind kind);

// Gives up whatever lock fd holds; closing the open file's last descriptor does the same.
void releaseAdvisoryLock(int fd);

// A new descriptor (close-on-exec) of fd's open file, or -1 with errno set. It shares fd's
// lock: reads and writes through it are the lock holder's own, which a file system that
// enforces these locks requires (an SMB share refuses I/O on a locked file from any other open
// file), and the lock lasts until fd and every such descriptor are closed.
int shareLockedOpenFile(int fd);

}  // namespace velmora
