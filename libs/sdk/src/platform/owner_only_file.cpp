#include "platform/owner_only_file.h"

#include <fcntl.h>
#include <sys/fsuid.h>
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

bool isOwnedByThisUser(unsigned int uid) {
    // An invalid id is refused whatever the caller may do, and the refusal answers with the
    // thread's current file-system user id: nothing changes.
    const int current = ::setfsuid(static_cast<uid_t>(-1));
    return static_cast<unsigned int>(current) == uid;
}

}  // namespace velmora
