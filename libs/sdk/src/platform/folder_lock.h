#pragma once
#include <string>

#include "platform/exclusive_hold.h"

namespace velmora {

// An exclusive lock on a folder itself: a flock on a descriptor of the folder, so it puts no
// file into the folder and leaves its listing exactly as its owner made it. Every process that
// takes it on the same folder meets the others, whatever its user, session or runtime folder;
// the kernel releases it when the holder exits or dies, so a crashed holder never blocks the next
// one. Unavailable when the folder cannot be opened (missing, not a folder, not readable) or its
// file system refuses the lock; error() tells which.
class FolderLock : public ExclusiveHold {
public:
    // Tries once to take the lock on folder.
    explicit FolderLock(const std::string& folder);
};

}  // namespace velmora
