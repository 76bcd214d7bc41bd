#pragma once

namespace velmora {

// The common part of the locks that keep a second process out of something (an instance, a
// folder): an exclusive advisory lock (advisory_lock.h) that the lock object takes once while it
// is made, through a descriptor it owns, and holds until it is destroyed. Taking it never waits
// and never logs.
class ExclusiveHold {
public:
    enum class State {
        Owned,          // held until this object is destroyed
        HeldElsewhere,  // another open file holds it (another process, or this one)
        Unavailable,    // nothing could be opened or the file system refused the lock; not held
    };

    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;

    State state() const { return state_; }
    // The errno value of the failed open or lock when Unavailable after take(); 0 otherwise.
    int error() const { return error_; }

protected:
    ExclusiveHold() = default;  // Unavailable until take()
    ~ExclusiveHold();           // releases the lock when owned

    // Takes over fd, the result of an open (-1 when it failed, errno telling why), and tries once
    // to lock through it: fd is kept while the lock is held and closed otherwise. Called once,
    // by the constructor of the lock.
    void take(int fd);

private:
    int fd_ = -1;
    State state_ = State::Unavailable;
    int error_ = 0;
};

}  // namespace velmora
