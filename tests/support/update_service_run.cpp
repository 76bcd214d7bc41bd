#include "support/update_service_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/advisory_lock.h"
#include "platform/runtime_folder.h"
#include "platform/single_instance_lock.h"
#include "platform/user_name.h"

namespace velmora::test {

ChildResult runUpdateService(const std::string& executable, const std::string& runtimeFolder,
                             std::chrono::seconds limit, OutputReading reading) {
    namespace fs = std::filesystem;
    fs::create_directories(runtimeFolder);
    // The service takes a runtime folder only when it is private to the user.
    fs::permissions(runtimeFolder, fs::perms::owner_all, fs::perm_options::replace);
    return runChild(executable, {}, "/", limit, reading, {"XDG_RUNTIME_DIR=" + runtimeFolder});
}

UsualUpdateServiceLockHold::UsualUpdateServiceLockHold() {
    const std::string folder = userRuntimeFolder();
    if (folder.empty()) {
        return;
    }
    path_ = SingleInstanceLock::lockFilePath(folder, "VelmoraUpdateService" + currentUserName());
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        return;
    }
    // Held by a running service instead (its own, exclusive hold): a start without a runtime
    // folder of its own meets that one while it lasts.
    const AdvisoryLockResult taken = tryAdvisoryLock(fd_, AdvisoryLockKind::Shared);
    held_ = taken == AdvisoryLockResult::Taken || taken == AdvisoryLockResult::HeldElsewhere;
}

UsualUpdateServiceLockHold::~UsualUpdateServiceLockHold() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace velmora::test
