/*
 * Sets up the crash handlers, the forced end by a signal and the report watchdog with plain signal
 * calls, keeping the watchdog's settings in file-scope globals that its handler reads.
 */
#include "platform/crash_signals.h"

#include <unistd.h>

#include <array>

namespace velmora {

namespace {

constexpr std::array<int, 5> kCrashSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};

// Large enough for the report's formatting and logging, which run on it too.
alignas(16) char gAlternateStack[256 * 1024];

volatile sig_atomic_t gWatchdogSignal = 0;
volatile sig_atomic_t gWatchdogExitCode = 0;

// With a watchdog signal of 0 the process exits with the stored code instead.
void onWatchdog(int /*signal*/) {
    if (gWatchdogSignal != 0) {
        endBySignal(gWatchdogSignal);
    }
    _exit(gWatchdogExitCode);
}

}  // namespace

bool installCrashSignalHandlers(CrashSignalHandler handler) {
    stack_t stack{};
    stack.ss_sp = gAlternateStack;
    stack.ss_size = sizeof(gAlternateStack);
    bool ok = sigaltstack(&stack, nullptr) == 0;

    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (int signal : kCrashSignals) {
        // The sigaction call comes before ok, so an earlier failure does not skip the remaining
        // signals.
        ok = sigaction(signal, &action, nullptr) == 0 && ok;
    }
    return ok;
}

void endBySignal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // A handler blocks the signal, so raise only leaves it pending with the default action now
    // set; unblocking delivers it and ends the process, and _exit covers a signal whose default
    // does not.
    sigaction(signal, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    raise(signal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    _exit(128 + signal);
}

void armCrashWatchdog(unsigned seconds, int signal, int exitCode) {
    gWatchdogSignal = signal;
    gWatchdogExitCode = exitCode;
    struct sigaction action {};
    action.sa_handler = onWatchdog;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    alarm(seconds);
}

}  // namespace velmora
