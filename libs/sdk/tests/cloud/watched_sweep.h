#pragma once
// The sweep that a session's start runs, run alone in a process of its own (the tool
// left_database_sweep) under strace, which notes every flock the sweep makes and, on request,
// stops it right after each one, so that a test sees which lock files a sweep takes and can act
// while the sweep holds one.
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

struct SweepFlock {
    std::string lockFile;   // the file the descriptor names
    std::string operation;  // as strace writes it: LOCK_EX|LOCK_NB, LOCK_UN, ...
    bool taken = false;     // the call returned 0
};

struct WatchedSweep {
    bool ran = false;                  // strace and the tool ran and ended with 0
    std::vector<std::string> removed;  // the databases the sweep removed
    std::vector<SweepFlock> flocks;    // every flock it made, in order
    std::string trace;                 // strace's output, for messages
};

// The flock calls of a trace written by `strace -f -y -e trace=flock`: one a line,
// "<pid> flock(<fd><<path>>, <operation>) = <result>".
inline std::vector<SweepFlock> sweepFlocks(const std::string& trace) {
    std::vector<SweepFlock> flocks;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const auto call = line.find("flock(");
        const auto open = line.find('<', call);
        const auto close = line.find(">, ", open);
        if (call == std::string::npos || open == std::string::npos || close == std::string::npos) {
            continue;
        }
        const auto end = line.find(')', close);
        SweepFlock flock;
        flock.lockFile = line.substr(open + 1, close - open - 1);
        flock.operation = line.substr(close + 3, end - close - 3);
        flock.taken = line.find(") = 0", end) != std::string::npos;
        flocks.push_back(flock);
    }
    return flocks;
}

inline std::string sweepFileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the sweep of `prefix`. With `atHold`, the sweep stops right after every flock it makes
// and `atHold` runs, with the lock file it named, while the sweep is stopped (and so holds
// whatever that flock took); then it goes on. Every wait has a ceiling of 120 s.
inline WatchedSweep runWatchedSweep(const std::string& prefix,
                                    const std::function<void(const SweepFlock&)>& atHold = {}) {
    WatchedSweep sweep;
#ifndef VELMORA_LEFT_DATABASE_SWEEP
    ADD_FAILURE() << "the sweep tool was not built";
    return sweep;
#else
    test::TempFolder scratch;
    const std::string traceFile = scratch.file("trace");
    const std::string outFile = scratch.file("out");
    // LeakSanitizer cannot run under ptrace: the tool's end would fail for it.
    std::vector<std::string> arguments = {
        "strace", "-f",         "-y", "-o", traceFile, "-E", "ASAN_OPTIONS=detect_leaks=0",
        "-e",     "trace=flock"};
    if (atHold) {
        // The signal comes as the call returns: the process stops holding what it took.
        arguments.insert(arguments.end(), {"-e", "inject=flock:signal=SIGSTOP"});
    }
    arguments.insert(arguments.end(), {VELMORA_LEFT_DATABASE_SWEEP, prefix});
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t strace = -1;
    const int spawned = ::posix_spawnp(&strace, "strace", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "strace did not start: " << spawned;
        return sweep;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::size_t handled = 0;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(strace, &status, WNOHANG);
        if (ended == strace) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the watched sweep did not end";
            ::kill(strace, SIGKILL);
            ::waitpid(strace, &status, 0);
            return sweep;
        }
        // Each stop is a line of its own, after the line of the flock that caused it.
        const std::string trace = sweepFileText(traceFile);
        std::vector<std::string> stops;
        std::istringstream lines(trace);
        std::string lastFlock;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("flock(") != std::string::npos) {
                lastFlock = line;
            } else if (line.find("--- stopped by SIGSTOP ---") != std::string::npos) {
                stops.push_back(lastFlock);
            }
        }
        if (stops.size() > handled) {
            const std::string& flockLine = stops[handled++];
            const auto flocks = sweepFlocks(flockLine);
            if (!flocks.empty()) {
                atHold(flocks.front());
            }
            ::kill(static_cast<pid_t>(std::stol(flockLine)), SIGCONT);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sweep.trace = sweepFileText(traceFile);
    sweep.flocks = sweepFlocks(sweep.trace);
    std::istringstream out(sweepFileText(outFile));
    std::string line;
    std::getline(out, line);  // its process id
    while (std::getline(out, line)) {
        sweep.removed.push_back(line);
    }
    sweep.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(sweep.ran) << sweep.trace;
    return sweep;
#endif
}

}  // namespace velmora::testing
