#pragma once
#include <uv.h>

namespace velmora {

// An exclusive advisory lock on one file, held through a descriptor of its own from a locked
// creation (FilesystemModule::createLocked) until this object goes: destroying it closes the
// descriptor, which gives the lock up once no descriptor shared from it is open either. The
// file is read and written through File objects opened from this lock's open file
// (FilesystemModule::openLocked), never through an open of their own: a file system that
// enforces these locks (an SMB share) refuses I/O on a locked file from any other open file.
// Any thread may destroy it (a close of a descriptor that wrote nothing is quick).
class FileLock {
public:
    // Takes over `descriptor`; `locked` is false when the file system refused the lock (the
    // file is then held by nothing).
    FileLock(uv_file descriptor, bool locked);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return locked_; }

    // A new descriptor of the locked open file, for the receiver to close; it shares the lock
    // (see shareLockedOpenFile). The libuv error, negative, when none could be made.
    uv_file share() const;

private:
    const uv_file descriptor_;
    const bool locked_;
};

}  // namespace velmora
