#pragma once
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_memory.h"

extern char** environ;

// CPU, memory and wall figures of this process and of processes it starts, for the benchmarks
// that compare whole processes side by side.
namespace velmora::bench {

constexpr double kBytesPerMiB = 1048576.0;

// One measured run of one side.
struct Sample {
    double seconds = 0;
    double cpuSeconds = 0;        // client and server
    double clientCpuSeconds = 0;  // the client alone
    double peakMiB = 0;
    double servicePeakMiB = 0;  // the SDK's loopback service; rclone's server is not sampled
    bool ok = false;
};

inline double cpuOf(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuOf(usage);
}

// User plus system seconds a running process has used so far (0 when it cannot be read).
inline double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::stringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::stod(field);
        if (index == 15) break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The peak resident memory of a running process (VmHWM), 0 when it cannot be read.
inline double peakMiBOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return static_cast<double>(procStatusBytes(text, "VmHWM")) / kBytesPerMiB;
}

// Lets the kernel's peak resident figure of a process start again from its current size.
inline void resetPeakMemory(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

inline pid_t spawnProcess(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Runs `command` to its end: wall seconds, the process's own CPU seconds (client), its peak
// resident memory and whether it exited with 0. The child's own rusage peak counts the memory
// of this process too (it is recorded from the address space the child started in): its peak
// is sampled from /proc every 20 ms.
inline Sample runProcess(const std::vector<std::string>& command) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawnProcess(command);
    int status = 0;
    rusage usage{};
    Sample sample;
    double peak = 0;
    for (pid_t ended = 0; pid > 0 && ended == 0;) {
        ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == 0) {
            peak = std::max(peak, peakMiBOf(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (ended == pid) {
            sample.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    sample.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sample.clientCpuSeconds = cpuOf(usage);
    sample.cpuSeconds = sample.clientCpuSeconds;
    sample.peakMiB = peak;
    return sample;
}

}  // namespace velmora::bench
