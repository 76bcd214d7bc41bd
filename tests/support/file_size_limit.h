#pragma once
#include <sys/resource.h>

namespace velmora::test {

// Lowers the process's file size limit for its lifetime, so the kernel stores only part of a
// write that crosses it, as a nearly full disk does; the write then fails with EFBIG instead
// of raising SIGXFSZ. The previous limit and signal handler come back afterwards.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

}  // namespace velmora::test
