#pragma once
#include <csignal>

namespace velmora {

// The signals that stand for a fatal fault of the process: SIGSEGV, SIGBUS, SIGILL, SIGFPE
// and SIGTRAP (fault_record.h maps each to its exception code).

using CrashSignalHandler = void (*)(int signal, siginfo_t* info, void* context);

// Installs `handler` for the five signals. The handler runs on an alternate stack of the
// calling thread (so that a stack overflow of that thread can still be reported; other
// threads run it on their own stack) and with all five signals blocked, so that a fault
// inside the handler ends the process with that fault's default action instead of
// re-entering it. Returns false when a signal could not be set up (the others stay set).
bool installCrashSignalHandlers(CrashSignalHandler handler);

// Ends the process with the default action of `signal` (so the exit status names it), also
// when called from a handler that blocks it; exits with 128 + signal should the signal not
// end the process. Async-signal-safe.
[[noreturn]] void endBySignal(int signal);

// Bounds the time a crash report may take: unless the process has ended after `seconds`, it
// ends by `signal` (endBySignal), or with `exitCode` when `signal` is 0. Async-signal-safe.
void armCrashWatchdog(unsigned seconds, int signal, int exitCode);

}  // namespace velmora
