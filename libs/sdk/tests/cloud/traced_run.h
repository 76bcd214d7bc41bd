#pragma once
// A program run in a process of its own under strace, which notes the calls a test asks for and,
// on request, stops the program right after some of them (an injected SIGSTOP), so that the test
// can act at that very moment, however fast or slow the machine is, before it goes on.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

extern char** environ;

namespace velmora::testing {

struct TracedRun {
    bool ran = false;    // strace and the program ran and ended with 0
    bool ended = true;   // false when it was killed at the ceiling
    std::string trace;   // strace's output: "<pid> <call>(...) = <result>", one a line
    std::string output;  // the program's standard output and error
};

inline std::string tracedFileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The line of the call that the injected stop of `pid` came after: the last line of that
// process before `stop` that is not a signal's.
inline std::string tracedStoppedCall(const std::vector<std::string>& lines, std::size_t stop) {
    const std::string pid = lines[stop].substr(0, lines[stop].find(' '));
    for (std::size_t i = stop; i-- > 0;) {
        if (lines[i].compare(0, pid.size() + 1, pid + " ") == 0 &&
            lines[i].find(" --- ") == std::string::npos) {
            return lines[i];
        }
    }
    return "";
}

// Runs `command` under `strace -f -y` with `filters` (such as {"-e", "trace=flock"}). Where the
// filters inject SIGSTOP into a call, `atStop` runs with that call's line once the process has
// stopped right after it; then the process goes on. Every wait has a ceiling of 120 s.
inline TracedRun runTraced(const std::vector<std::string>& filters,
                           const std::vector<std::string>& command,
                           const std::function<void(const std::string&)>& atStop = {}) {
    TracedRun run;
    test::TempFolder scratch;
    const std::string traceFile = scratch.file("trace");
    const std::string outFile = scratch.file("out");
    // LeakSanitizer cannot run under ptrace: the program's end would fail for it.
    std::vector<std::string> arguments = {"strace", "-f", "-y", "-o", traceFile,
                                          "-E",     "ASAN_OPTIONS=detect_leaks=0"};
    arguments.insert(arguments.end(), filters.begin(), filters.end());
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t strace = -1;
    const int spawned = ::posix_spawnp(&strace, "strace", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "strace did not start: " << spawned;
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::size_t handled = 0;
    int status = 0;
    for (;;) {
        if (::waitpid(strace, &status, WNOHANG) == strace) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            run.ended = false;
            ::kill(strace, SIGKILL);
            ::waitpid(strace, &status, 0);
            run.trace = tracedFileText(traceFile);
            run.output = tracedFileText(outFile);
            return run;
        }
        // An injected stop is told by its signal's line (sent by the kernel, not a process);
        // the process has stopped once the line "stopped by" of the same process follows.
        std::vector<std::string> lines;
        std::istringstream text(tracedFileText(traceFile));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        std::size_t injected = 0;
        bool acted = false;
        for (std::size_t i = 0; i < lines.size() && !acted; ++i) {
            if (lines[i].find("--- SIGSTOP {") == std::string::npos ||
                lines[i].find("SI_KERNEL") == std::string::npos || injected++ < handled) {
                continue;
            }
            const std::string pid = lines[i].substr(0, lines[i].find(' '));
            for (std::size_t j = i + 1; j < lines.size(); ++j) {
                // strace pads the process id to five places: one space or more follow it.
                if (lines[j].compare(0, pid.size() + 1, pid + " ") == 0 &&
                    lines[j].find_first_not_of(' ', pid.size()) ==
                        lines[j].find("--- stopped by SIGSTOP ---")) {
                    ++handled;
                    acted = true;
                    if (atStop) {
                        atStop(tracedStoppedCall(lines, i));
                    }
                    ::kill(static_cast<pid_t>(std::stol(pid)), SIGCONT);
                    break;
                }
            }
            break;
        }
        if (!acted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    run.trace = tracedFileText(traceFile);
    run.output = tracedFileText(outFile);
    run.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

}  // namespace velmora::testing
