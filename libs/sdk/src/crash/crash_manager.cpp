#include "crash/crash_manager.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>

#include "crash/crash_report.h"
#include "crash/failed_allocation.h"
#include "crash/fixed_text.h"
#include "platform/crash_signals.h"
#include "platform/fault_record.h"
#include "platform/module_lookup.h"
#include "platform/pure_call_hook.h"
#include "platform/stack_walk.h"
#include "platform/system_version.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {

constexpr std::size_t kMaxFrames = 256;
// The crash message of a failed allocation whose size was not noted (see failed_allocation.h).
constexpr std::string_view kUnknownAllocationSize = "Error allocating an unknown number of bytes";

// Written by enable() before any crash; read by the handlers.
std::string gApplicationName;
std::string gApplicationVersion;
CrashManager::Callback gCallback;
std::terminate_handler gPreviousTerminate = nullptr;
// The host's own new handler, found at enable(); newHandler() calls it first.
std::new_handler gPreviousNewHandler = nullptr;
char gOs[256] = "";

// Set by the runtime error handlers just before they raise the crash: the message, and the
// signal that ends the process after the report (0: exit code 0).
char gCrashMessage[128] = "";
volatile sig_atomic_t gRuntimeEndSignal = 0;

// The report's working storage: the handlers allocate nothing before logging.
char gText[128 * 1024];
std::uint64_t gAddresses[kMaxFrames];
CrashFrame gFrames[kMaxFrames];
std::atomic<bool> gReporting{false};

// Writes and delivers the report of the fault `record` whose signal context is `context`;
// returns only when a callback has run.
void report(int signal, const FaultRecord& record, const void* context) {
    const bool runtimeError = gCrashMessage[0] != '\0';
    const std::uint64_t instruction = interruptedInstruction(context);

    CrashFacts facts;
    facts.timestamp = static_cast<std::int64_t>(std::time(nullptr));
    facts.os = gOs;
    facts.appName = gApplicationName;
    facts.appVersion = gApplicationVersion;
    facts.exceptionCode = record.code;
    facts.parameterCount = record.parameterCount;
    facts.accessedAddress = record.accessedAddress;
    facts.crashMessage = gCrashMessage;
    ModuleInfo crashModule = findModule(instruction);
    if (!crashModule.found) {
        crashModule = mainProgram();
    }
    facts.crashModule = crashModule.name;
    facts.crashOffset = moduleOffset(crashModule, instruction);

    const StackWalkResult walk = walkInterruptedStack(instruction, gAddresses, kMaxFrames);
    for (std::size_t i = 0; i < walk.count; ++i) {
        const ModuleInfo module = findModule(gAddresses[i]);
        gFrames[i] = {gAddresses[i], module.found ? module.name : nullptr,
                      moduleOffset(module, gAddresses[i])};
    }
    facts.frames = gFrames;
    facts.frameCount = walk.count;
    facts.walkEnd = walk.end;

    FixedText text(gText, sizeof(gText));
    writeCrashText(facts, text);

    // From here on the work may allocate and lock; should it never finish, the process still
    // ends as it would have after the report.
    armCrashWatchdog(CrashManager::kReportTimeLimitSeconds, runtimeError ? gRuntimeEndSignal : signal,
                     0);
    logAt("velmora::report", spdlog::level::critical, "Crash detected. Report:\n{}", text.view());
    spdlog::default_logger_raw()->flush();
    if (!gCallback) {
        _exit(1);
    }
    const std::vector<std::uint8_t> message = buildCrashMessage(facts);
    gCallback(text.view(),
              std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
}

// The runtime error handlers' common end: the trap's handler writes the report (the crash
// message already set stands for the exception), then the process ends by `endSignal`, or with
// code 0 when it is 0.
[[noreturn]] void raiseRuntimeCrash(int endSignal = 0) {
    gRuntimeEndSignal = endSignal;
    raise(SIGTRAP);
    if (endSignal != 0) {
        endBySignal(endSignal);
    }
    _exit(0);
}

}  // namespace

void CrashManager::enable(std::string applicationName, std::string applicationVersion,
                          Callback callback) {
    if (gCallback) {
        logAt("velmora::CrashManager::enable", spdlog::level::err, "Crash handler already active");
    }
    gApplicationName = std::move(applicationName);
    gApplicationVersion = std::move(applicationVersion);
    gCallback = std::move(callback);

    const SystemVersion system = getSystemVersion();
    FixedText os(gOs, sizeof(gOs));
    os.append(system.name.empty() ? std::string_view("Unknown") : std::string_view(system.name));
    os.append(" ").appendDecimal(system.major).append(".").appendDecimal(system.minor);
    os.append(".").appendDecimal(system.build);
    prepareModuleLookup();
    prepareStackWalk();

    if (!installCrashSignalHandlers(faultHandler)) {
        logAt("velmora::CrashManager::enable", spdlog::level::err,
              "Crash signal handlers could not be installed: {}", std::strerror(errno));
    }
    const std::new_handler previousNew = std::set_new_handler(newHandler);
    if (previousNew != newHandler) {
        gPreviousNewHandler = previousNew;
    }
    setPureCallHandler(purecallHandler);
    std::terminate_handler previous = std::set_terminate(terminateHandler);
    if (previous != terminateHandler) {
        gPreviousTerminate = previous;
    }
}

void CrashManager::faultHandler(int signal, siginfo_t* info, void* context) {
    if (gReporting.exchange(true)) {
        // Another thread is reporting and will end the process.
        for (;;) {
            pause();
        }
    }
    const bool runtimeError = gCrashMessage[0] != '\0';
    const FaultRecord record =
        faultRecordOf(signal, info->si_code, reinterpret_cast<std::uint64_t>(info->si_addr));
    report(signal, record, context);
    if (runtimeError) {
        // Back to the runtime error handler, which ends the process.
        return;
    }
    endBySignal(signal);
}

void CrashManager::newHandler() {
    // A handler the host installed may free memory and return, and the allocation is then tried
    // again; or it throws, or ends the process itself. Either way it decides, not the report.
    if (gPreviousNewHandler != nullptr) {
        gPreviousNewHandler();
        return;
    }
    FixedText message(gCrashMessage, sizeof(gCrashMessage));
    const std::size_t size = failedAllocationSize();
    if (size == 0) {
        message.append(kUnknownAllocationSize);
    } else {
        message.append("Error allocating ").appendDecimal(size).append(" bytes");
    }
    raiseRuntimeCrash();
}

void CrashManager::purecallHandler() {
    FixedText message(gCrashMessage, sizeof(gCrashMessage));
    message.append("Pure virtual function call");
    raiseRuntimeCrash();
}

void CrashManager::terminateHandler() {
    if (std::current_exception() != nullptr) {
        if (gPreviousTerminate != nullptr) {
            gPreviousTerminate();
        }
        std::abort();
    }
    // A joinable thread destroyed, a noexcept function left by an exception that was caught
    // nowhere else: a real fault, so the process must not look as if it ended cleanly.
    FixedText message(gCrashMessage, sizeof(gCrashMessage));
    message.append("Terminate called without an active exception");
    raiseRuntimeCrash(SIGABRT);
}

}  // namespace velmora
