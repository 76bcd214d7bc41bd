/*
 * Owns one locked descriptor. The destructor closes it synchronously through libuv with no
 * callback, and share() turns a failed duplicate's errno into a libuv error.
 */
#include "filesystem/file_lock.h"

#include "platform/advisory_lock.h"

#include <cerrno>

namespace velmora {

FileLock::FileLock(uv_file descriptor, bool locked) : descriptor_(descriptor), locked_(locked) {}

FileLock::~FileLock() {
    uv_fs_t close;
    uv_fs_close(nullptr, &close, descriptor_, nullptr);
    uv_fs_req_cleanup(&close);
}

uv_file FileLock::share() const {
    const int shared = shareLockedOpenFile(descriptor_);
    return shared >= 0 ? shared : uv_translate_sys_error(errno);
}

}  // namespace velmora
