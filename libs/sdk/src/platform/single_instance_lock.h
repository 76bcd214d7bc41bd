#pragma once
#include <string>

#include "platform/exclusive_hold.h"

namespace velmora {

// A lock that at most one process holds at a time, the stand-in for a named mutex: an exclusive
// flock on a 0600 file named after the lock in the user's private runtime folder
// (userRuntimeFolder). The kernel releases it when the holder exits or dies, so a crashed holder
// never blocks the next start. Taking it never waits and never logs: it is taken before logging is
// set up, and a refused second instance must leave no trace. HeldElsewhere: another open of the
// same lock holds it (another process, or this one); Unavailable: no safe lock file could be
// opened or locked.
class SingleInstanceLock : public ExclusiveHold {
public:
    // Tries once to take the lock called name in the user's runtime folder.
    explicit SingleInstanceLock(const std::string& name);
    // Tries once to take it in folder, which the caller has checked to be private.
    SingleInstanceLock(const std::string& folder, const std::string& name);

    // The lock file for name in folder; a "/" in the name becomes "_" so the file stays in folder.
    static std::string lockFilePath(const std::string& folder, const std::string& name);
};

}  // namespace velmora
