#include "filesystem/file_lock.h"

namespace velmora {

FileLock::FileLock(uv_file descriptor, bool locked) : descriptor_(descriptor), locked_(locked) {}

FileLock::~FileLock() {
    uv_fs_t close;
    uv_fs_close(nullptr, &close, descriptor_, nullptr);
    uv_fs_req_cleanup(&close);
}

}  // namespace velmora
