#pragma once
#include <uv.h>

namespace velmora {

// An exclusive advisory lock on one file, held through a descriptor of its own from a locked
// creation (FilesystemModule::createLocked) until this object goes: destroying it closes the
// descriptor, which gives the lock up. The descriptor serves nothing else; the file is read and
// written through File objects, whose descriptors take no lock and so never conflict with it.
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

private:
    const uv_file descriptor_;
    const bool locked_;
};

}  // namespace velmora
