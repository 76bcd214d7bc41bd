/*
 * Runs a program in a forked child whose standard output and standard error share one pipe. The
 * parent reads that pipe until the writers go, the first line arrives, or the time limit passes.
 * It then reaps the child with wait4 to collect its status and peak resident size. The argument
 * and environment arrays are built before the fork, so the child only calls dup2, chdir, execve
 * and _exit.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <thread>

namespace velmora::test {

namespace {

// The inherited environment with `changes` ("NAME=value") added or in place of NAME's entry;
// built before the fork, since nothing may allocate between fork and exec.
std::vector<char*> childEnvironment(const std::vector<std::string>& changes) {
    // An entry counts as replaced when its text up to and including '=' equals a change's;
    // comparing the '=' as well keeps PATH from matching PATHX.
    auto changed = [&](const char* entry) {
        for (const auto& change : changes) {
            const std::size_t name = change.find('=') + 1;
            if (std::string_view(entry).substr(0, name) == std::string_view(change).substr(0, name)) return true;
        }
        return false;
    };
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry) {
        if (!changed(*entry)) envp.push_back(*entry);
    }
    // Changes go last; envp only points into environ and the caller's strings, which stay alive
    // until execve has run.
    for (const auto& change : changes) envp.push_back(const_cast<char*>(change.c_str()));
    envp.push_back(nullptr);
    return envp;
}

}  // namespace

ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& folder, std::chrono::seconds limit, OutputReading reading,
                     const std::vector<std::string>& environment) {
    ChildResult result;
    int pipeEnds[2];
    // Both ends are close-on-exec, so the program keeps only the dup2 copies on descriptors 1 and
    // 2; the parent sees end-of-file once those are closed everywhere.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return result;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp = childEnvironment(environment);

    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        dup2(pipeEnds[1], STDOUT_FILENO);
        dup2(pipeEnds[1], STDERR_FILENO);
        // A failed chdir or exec is reported as exit code 127.
        if (chdir(folder.c_str()) != 0) _exit(127);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent drops its write end at once; otherwise read would never see end-of-file.
    close(pipeEnds[1]);
    if (child < 0) {
        close(pipeEnds[0]);
        return result;
    }
    // The deadline counts from just before the fork, so reading and reaping share one limit.
    const auto deadline = started + limit;
    char buffer[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(child, SIGKILL);
            break;
        }
        pollfd readable{pipeEnds[0], POLLIN, 0};
        // A timeout or an interrupted poll loops back and recomputes what is left; once nothing is
        // left, the child is killed.
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n <= 0) break;  // every writer has gone
        result.output.append(buffer, static_cast<std::size_t>(n));
        // Reading stops after the first newline; with the read end closed, later writes by the
        // child get SIGPIPE or EPIPE.
        if (reading == OutputReading::kFirstLineOnly && result.output.find('\n') != std::string::npos) break;
    }
    close(pipeEnds[0]);
    // The output may have ended before the child did (reading stopped early, or it closed its
    // ends): the time limit still holds.
    int status = 0;
    rusage usage{};
    // Checked every 10 ms instead of blocking, so the deadline still holds; past it, the child is
    // killed and then reaped with a blocking wait.
    while (wait4(child, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            wait4(child, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.wallTime = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // On Linux, ru_maxrss is given in kilobytes.
    result.peakResidentKiB = usage.ru_maxrss;
    // A child killed by a signal has WIFEXITED false, so exitCode is -1 and signal holds, for
    // example, 9 for SIGKILL.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

}  // namespace velmora::test
