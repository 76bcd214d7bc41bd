/*
 * Saves RLIMIT_FSIZE and the SIGXFSZ disposition, ignores the signal, lowers only the soft limit,
 * and restores both in the destructor.
 */
#include "support/file_size_limit.h"

#include <csignal>

namespace velmora::test {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
}

}  // namespace velmora::test
