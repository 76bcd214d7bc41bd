// The update service: started in the desktop client's installation folder, it brings the
// installed client up to the newest signed release and exits. It takes no arguments and always
// exits with 0; the outcome is in its log.
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/broken_pipe.h"
#include "platform/debugger_output_sink.h"
#include "platform/executable_path.h"
#include "platform/folder_lock.h"
#include "platform/pe_version_reader.h"
#include "platform/single_instance_lock.h"
#include "platform/user_name.h"
#include "velmora/action_data.h"
#include "velmora/blocking_action_listener.h"
#include "velmora/velmora.h"

namespace {

constexpr const char* kLockPrefix = "VelmoraUpdateService";
constexpr const char* kUpdaterId = "com.velmora.updater";
constexpr std::int32_t kUpdaterVersion = 1080300;
constexpr const char* kClientId = "com.velmora.desktop";
constexpr const char* kClientExecutable = "/Velmora.exe";
constexpr const char* kDownloadFolder = "./_update_files";
constexpr const char* kInstallFolder = ".";

void runUpdate(std::uint32_t clientVersion) {
    velmora::Velmora::globalInit(kUpdaterId, kUpdaterVersion);
    velmora::Velmora::enableCrashHandler([](std::string_view report, std::string_view) {
        spdlog::critical("Velmora Update Service has crashed: {}", report);
    });
    {
        // Declared first so that it outlives the facade, which may still report to it.
        velmora::BlockingActionListener listener;
        auto sdk = std::make_unique<velmora::Velmora>(nullptr, nullptr);
        sdk->update(kClientId, static_cast<std::int32_t>(clientVersion), kDownloadFolder,
                    kInstallFolder, &listener);
        std::shared_ptr<velmora::ActionData> result = listener.wait();
        if (result && result->getError().isSuccess())
            spdlog::info("Update installed");
        else
            spdlog::info("Update not installed: {}",
                         result ? result->getErrorName() : velmora::errorName(velmora::kUnknownError));
        sdk.reset();  // runs the destroy action and stops the SDK's loops
    }
    velmora::Velmora::globalCleanup();
}

// Updates the installation, the current directory, unless another run is updating it. The
// per-user lock keeps out only this user's second start in the same session: another user's run
// on a shared installation, or this user's run that found no runtime folder yet, takes a lock of
// its own and would move files away under this run and roll back over the ones it installed. So
// the installation itself is locked from before the installed client is first read until the
// last move or rollback has ended.
void updateInstallation(const std::string& folder) {
    const velmora::FolderLock installation(kInstallFolder);
    switch (installation.state()) {
    case velmora::FolderLock::State::HeldElsewhere:
        spdlog::info("Another run is updating the installation in {}; the update is skipped", folder);
        return;
    case velmora::FolderLock::State::Unavailable:
        // A file system without locks must not stop updates that ran before this lock existed.
        spdlog::warn("Unable to lock the installation folder {} ({}); updating without keeping other runs out",
                     folder, std::strerror(installation.error()));
        break;
    case velmora::FolderLock::State::Owned:
        break;
    }
    const std::uint32_t clientVersion = velmora::peFileVersionCode(folder + kClientExecutable);
    spdlog::debug("Velmora version code: {}", clientVersion);
    runUpdate(clientVersion);
}

}  // namespace

int main() {
    // A reader of the log that goes away must not end the run between two files of an
    // installation: log lines that cannot be written are dropped instead.
    velmora::ignoreBrokenPipes();
    // Taken before anything else: a second copy for the same user leaves no trace at all.
    velmora::SingleInstanceLock lock(std::string(kLockPrefix) + velmora::currentUserName());
    if (lock.state() == velmora::SingleInstanceLock::State::HeldElsewhere) return 0;

    spdlog::set_default_logger(velmora::makeDebuggerLogger());
    velmora::Velmora::setLogLevel(1);

    const std::string folder = velmora::folderOfPath(velmora::executablePath());
    spdlog::debug("Current executable path {}", folder);
    // The installation folder is "." from here on: an update must never land in whatever
    // folder the service happened to be started from.
    if (folder.empty() || chdir(folder.c_str()) != 0) {
        spdlog::error("Unable to enter the folder {} ({}); the update is skipped", folder,
                      std::strerror(errno));
    } else {
        updateInstallation(folder);
    }
    spdlog::shutdown();
    return 0;
}
