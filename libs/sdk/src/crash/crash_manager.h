#pragma once
#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// Turns a fatal fault of the process into a crash report: a text (time, operating system,
// application, exception, faulting module, back trace) logged at critical level, and the same
// facts as a size-prefixed "CRRM" CrashReportMessage, both handed to the installed callback.
//
// Faults are the signals SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP (platform/fault_record.h
// maps them to the report's exception codes). Runtime errors are a failed allocation (the new
// handler), a pure virtual call (the runtime's pure-call hook) and a terminate without an
// exception in flight (the terminate handler); they set a crash message that stands for the
// exception.
//
// After the report a fault ends the process with the signal's default action, so the exit
// status still names the signal; a failed allocation and a pure virtual call end it with exit
// code 0, a terminate by SIGABRT; without a callback the process exits with code 1 right after
// logging.
//
// The handlers must not hang on a lock that the crashing thread holds: whatever can be
// prepared is prepared by enable() (application line, system name, executable name, unwinder
// and signal stack), the report text, the back trace and the module lookups are built without
// allocating or locking, and the remaining steps (logging, the message, the callback) run
// under a watchdog that ends the process the same way should they not finish in time.
//
// The object holds no state: everything lives in process-wide variables that enable() writes
// once, before any crash, and the handlers only read.
class CrashManager {
public:
    // Receives the report text and the message bytes; both views are valid during the call
    // only. Runs on the crashing thread, inside the signal handler.
    using Callback = std::function<void(std::string_view report, std::string_view message)>;

    // How long logging, the message and the callback may take before the process is ended.
    static constexpr unsigned kReportTimeLimitSeconds = 10;

    CrashManager() = default;
    CrashManager(const CrashManager&) = delete;
    CrashManager& operator=(const CrashManager&) = delete;

    // Installs the handlers. A second call logs "Crash handler already active" at error
    // level and then replaces the stored values and handlers. Call it outside any handler,
    // before the crash it should report.
    void enable(std::string applicationName, std::string applicationVersion, Callback callback);

    // The signal handler of the five fault signals.
    static void faultHandler(int signal, siginfo_t* info, void* context);
    // The new handler. When the host had installed one before enable(), it runs that one and
    // returns (the allocation is tried again). Otherwise it reports "Error allocating <size>
    // bytes", or "Error allocating an unknown number of bytes" where the executable does not
    // note the size (see failed_allocation.h), and ends the process.
    static void newHandler();
    // Reports "Pure virtual function call" and ends the process.
    [[noreturn]] static void purecallHandler();
    // The terminate handler. Without an exception in flight it reports "Terminate called
    // without an active exception" and ends the process by SIGABRT; with one, the terminate
    // handler found at enable() runs.
    [[noreturn]] static void terminateHandler();
};

}  // namespace velmora
