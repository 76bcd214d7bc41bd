#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "crash/crash_manager.h"

namespace velmora {

class ActionListener;
class CallbackDispatcher;
class DirectApiClient;
class LibuvLoop;
class TaskManager;
class VelmoraSettings;

// The object through which a program uses the SDK. The process is initialised once with
// globalInit() before the first facade and cleaned up with globalCleanup() after the last.
// A facade owns the callback dispatcher, the SDK loop (an event loop on a thread of its own)
// and the API client that holds the API manager. A public operation fills an action and hands
// it to the API client, which queues it on the SDK loop; results come back through the
// caller's ActionListener on the caller's task manager.
//
// Threads: the static operations are called from the program's thread before and after the
// facades exist (the process-wide state has no lock). update() may be called from any
// thread. Everything else runs on the SDK loop.
class Velmora {
public:
    // Process-wide initialisation: stores the application identifier and version code and
    // initialises the HTTP transport. A second call before globalCleanup() does nothing.
    static void globalInit(const std::string& applicationId, std::int32_t version);
    // Releases what globalInit() set up; nothing when not initialised.
    static void globalCleanup();
    // Installs the crash handler once per process, for the stored identifier and version; a
    // later call keeps the first installation and drops its callback.
    static void enableCrashHandler(CrashManager::Callback callback);
    // Sets the level of every logger, and of loggers registered later: 0 trace, 1 debug,
    // 2 info, 3 warning, 4 error, 5 critical, 6 off. Other values are ignored.
    static void setLogLevel(int level);
    // The level of the default logger.
    static int getLogLevel();

    // `taskManager` (lent, may be null) receives the callbacks; without one they run on the
    // SDK loop. `settings` (may be null) gives the data folder and application tag; an empty
    // tag in it is replaced by "<identifier>/<version>" of globalInit(). Returns once the SDK
    // loop and the API manager's loops run.
    Velmora(TaskManager* taskManager, VelmoraSettings* settings);
    // Runs a DESTROY action and waits for it, stops the SDK loop, then deletes the API client,
    // the dispatcher and the loop. Call it from a thread other than the SDK loop.
    virtual ~Velmora();

    Velmora(const Velmora&) = delete;
    Velmora& operator=(const Velmora&) = delete;

    // Runs one UPDATE action: the client `applicationId` at `version`, downloading into
    // `downloadFolder` and installing into `installFolder`. `listener` (may be null) hears it.
    void update(const std::string& applicationId, std::int32_t version,
                const std::string& downloadFolder, const std::string& installFolder,
                ActionListener* listener);

private:
    std::unique_ptr<CallbackDispatcher> dispatcher_;
    std::unique_ptr<DirectApiClient> apiClient_;
    std::unique_ptr<LibuvLoop> loop_;
};

}  // namespace velmora
