#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace velmora::test {

// What a finished program did.
struct ChildResult {
    int exitCode = -1;          // -1 when it did not exit normally (killed by a signal, or not started)
    std::string output;         // standard output and standard error, interleaved as written
    std::chrono::milliseconds wallTime{0};
    long peakResidentKiB = 0;   // the child's peak resident set size
    int signal = 0;             // the signal that ended it, 0 when it exited
};

// How the output is read.
enum class OutputReading {
    kAll,             // until every writer has gone
    kFirstLineOnly,   // the reading end is closed after the first line, as `| grep -m1` does
};

// Runs `program` with `arguments` in `folder` (its current directory), waits for it and
// reports. A program still running after `limit` is killed (exitCode -1). It inherits this
// process's environment, with each "NAME=value" of `environment` added or put in place of NAME's.
ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& folder,
                     std::chrono::seconds limit = std::chrono::seconds(300),
                     OutputReading reading = OutputReading::kAll,
                     const std::vector<std::string>& environment = {});

}  // namespace velmora::test
