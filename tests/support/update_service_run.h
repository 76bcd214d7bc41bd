#pragma once
#include <chrono>
#include <string>

#include "support/child_process.h"

namespace velmora::test {

// Every start of the update service from a test or a benchmark goes through here. The service
// takes a per-user lock in its session's runtime folder and, finding it held, exits at once with
// no output; a start in the inherited environment would meet whatever else runs on the machine
// (another test, another clone's suite, the user's own service). So every run gets
// `runtimeFolder` as its session's runtime folder (made, private, when missing): its lock is the
// caller's own.
ChildResult runUpdateService(const std::string& executable, const std::string& runtimeFolder,
                             std::chrono::seconds limit = std::chrono::seconds(120),
                             OutputReading reading = OutputReading::kAll);

// The lock a start without a runtime folder of its own would take: the user's usual runtime
// folder, the service's lock name. Held shared for as long as this object lives, so that any
// such start finds it held and exits at once, while every holder of this kind (other tests,
// another clone's suite) holds it beside this one. A run with its own runtime folder is not
// touched.
class UsualUpdateServiceLockHold {
public:
    // Tries once; a running service that holds the lock itself counts as held (see held()).
    UsualUpdateServiceLockHold();
    ~UsualUpdateServiceLockHold();
    UsualUpdateServiceLockHold(const UsualUpdateServiceLockHold&) = delete;
    UsualUpdateServiceLockHold& operator=(const UsualUpdateServiceLockHold&) = delete;

    // True when this object holds the lock, or a running service holds it exclusively.
    bool held() const { return held_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace velmora::test
