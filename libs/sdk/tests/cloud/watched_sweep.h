#pragma once
// The sweep that a session's start runs, run alone in a process of its own (the tool
// left_database_sweep) under strace, which notes every flock the sweep makes and, on request,
// stops it right after each one, so that a test sees which lock files a sweep takes and can act
// while the sweep holds one.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "traced_run.h"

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
    std::vector<std::string> filters = {"-e", "trace=flock"};
    if (atHold) {
        // The signal comes as the call returns: the process stops holding what it took.
        filters.insert(filters.end(), {"-e", "inject=flock:signal=SIGSTOP"});
    }
    const TracedRun run =
        runTraced(filters, {VELMORA_LEFT_DATABASE_SWEEP, prefix}, [&](const std::string& line) {
            const auto flocks = sweepFlocks(line);
            if (!flocks.empty()) {
                atHold(flocks.front());
            }
        });
    sweep.trace = run.trace;
    sweep.flocks = sweepFlocks(sweep.trace);
    std::istringstream out(run.output);
    std::string line;
    std::getline(out, line);  // its process id
    while (std::getline(out, line)) {
        sweep.removed.push_back(line);
    }
    sweep.ran = run.ran;
    EXPECT_TRUE(sweep.ran) << sweep.trace;
    return sweep;
#endif
}

}  // namespace velmora::testing
