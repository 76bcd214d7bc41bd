#pragma once
#include <string>

namespace velmora {

// A lock that at most one process holds at a time, the stand-in for a named mutex: an exclusive
// flock on a 0600 file named after the lock in the user's private runtime folder
// (userRuntimeFolder). The kernel releases it when the holder exits or dies, so a crashed holder
// never blocks the next start. Taking it never waits and never logs: it is taken before logging is
// set up, and a refused second instance must leave no trace.
class SingleInstanceLock {
public:
    enum class State {
        Owned,          // this object holds the lock until it is destroyed
        HeldElsewhere,  // another open of the same lock holds it (another process, or this one)
        Unavailable,    // no safe lock file could be opened or locked; the lock is not held
    };

    // Tries once to take the lock called name in the user's runtime folder.
    explicit SingleInstanceLock(const std::string& name);
    // Tries once to take it in folder, which the caller has checked to be private.
    SingleInstanceLock(const std::string& folder, const std::string& name);
    ~SingleInstanceLock();  // releases the lock when owned

    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    State state() const { return state_; }

    // The lock file for name in folder; a "/" in the name becomes "_" so the file stays in folder.
    static std::string lockFilePath(const std::string& folder, const std::string& name);

private:
    int fd_ = -1;
    State state_ = State::Unavailable;
};

}  // namespace velmora
