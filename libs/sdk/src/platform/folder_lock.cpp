#include "platform/folder_lock.h"

#include <fcntl.h>

namespace velmora {

FolderLock::FolderLock(const std::string& folder) {
    // Read access is all a folder's descriptor needs; O_DIRECTORY refuses anything else at the
    // name, so the lock never lands on a file that merely stands where the folder should be.
    take(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace velmora
