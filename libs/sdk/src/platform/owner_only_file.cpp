#include "platform/owner_only_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace velmora {

bool createOwnerOnlyFile(const std::string& path) {
    // O_EXCL with O_NOFOLLOW: never through a link planted at the path, never over a file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace velmora
