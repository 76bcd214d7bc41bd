/*
 * Starts the FUSE server program named by VELMORA_FLOCK_ENFORCING_FS and waits until its mount is
 * ready. start() first checks that /dev/fuse opens and fusermount3 is on the PATH, then makes
 * mount and backing folders under the object's root. It spawns the server with a readiness pipe
 * and a log file and polls the pipe. Refusals are explained in whyNot, while pipe or spawn
 * failures fail the test. The destructor unmounts with fusermount3, falling back to a lazy
 * unmount, then waits through a pidfd for the server to end and reaps it.
 */
#include "support/flock_enforcing_mount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/child_process.h"

extern char** environ;

namespace velmora::test {

namespace {

constexpr int kMountCeilingMs = 60'000;
// The descriptor the server finds its readiness pipe at.
constexpr int kServerReadyFd = 3;

// fusermount3 as the PATH finds it; empty when it does not.
std::string fusermountProgram() {
    // An unset PATH falls back to /usr/bin:/bin; empty folders between colons are skipped instead
    // of being taken as the current directory.
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/fusermount3";
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::unique_ptr<FlockEnforcingMount> FlockEnforcingMount::start(std::string& whyNot,
                                                                LockScope scope) {
#ifndef VELMORA_FLOCK_ENFORCING_FS
    (void)scope;
    // Without the server macro, start() always returns null with a reason, so callers can skip the
    // test.
    whyNot = "no FUSE server was built (libfuse3-dev missing at configure time)";
    return nullptr;
#else
    // Opened only to learn whether this process may use /dev/fuse; the descriptor is closed at
    // once.
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        whyNot = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
        return nullptr;
    }
    ::close(fuse);
    if (fusermountProgram().empty()) {
        whyNot = "no fusermount3 on the PATH";
        return nullptr;
    }
    std::unique_ptr<FlockEnforcingMount> mount(new FlockEnforcingMount);
    mount->mount_ = mount->root_.path() / "mount";
    mount->backing_ = mount->root_.path() / "backing";
    std::filesystem::create_directory(mount->mount_);
    std::filesystem::create_directory(mount->backing_);
    const auto log = mount->root_.path() / "server.log";

    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return nullptr;
    }
    const std::string program = VELMORA_FLOCK_ENFORCING_FS;
    const std::string readyFd = std::to_string(kServerReadyFd);
    const std::string parent = std::to_string(::getpid());
    // The arguments are the backing folder, the mount folder, the readiness descriptor number and
    // this process's pid, then an optional slot and the terminating null; the slot stays null for
    // the default scope, so the list ends there.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                               const_cast<char*>(mount->backing_.c_str()),
                               const_cast<char*>(mount->mount_.c_str()),
                               const_cast<char*>(readyFd.c_str()),
                               const_cast<char*>(parent.c_str()), nullptr, nullptr};
    std::string perProcess = "per-process";
    if (scope == LockScope::kProcess)
        argv[argv.size() - 2] = perProcess.data();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server finds the pipe's write end at descriptor 3; the O_CLOEXEC originals close on
    // exec.
    posix_spawn_file_actions_adddup2(&actions, ready[1], kServerReadyFd);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Order matters: stdout is opened on the log first, and stderr is then duplicated from it, so
    // both go to server.log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned =
        posix_spawn(&mount->server_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    // server_ is set to -1, so awaitServerEnd in the destructor skips waiting for a process that
    // never existed.
    if (spawned != 0) {
        ::close(ready[0]);
        mount->server_ = -1;
        ADD_FAILURE() << "the FUSE server did not start: " << std::strerror(spawned);
        return nullptr;
    }
    // A pidfd becomes readable when the server ends, which lets awaitServerEnd wait with a
    // ceiling; if it cannot be opened (-1), that wait goes straight to waitpid.
    mount->serverEnd_ = static_cast<int>(::syscall(SYS_pidfd_open, mount->server_, 0));

    // One byte once the kernel has handed the mount over; the end of the pipe when the server
    // ended first (a refused mount).
    pollfd waiting{ready[0], POLLIN, 0};
    int polled;
    do {
        // An EINTR restarts the poll with the full 60 s again.
        polled = ::poll(&waiting, 1, kMountCeilingMs);
    } while (polled < 0 && errno == EINTR);
    char byte = 0;
    // poll also returns 1 at end-of-file, when the server ended without mounting; read then gives
    // 0, so mounted stays false.
    const bool mounted = polled == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!mounted) {
        // Only a timeout fails the test; an early end is a refused mount and only sets whyNot from
        // the server's log.
        if (polled == 0)
            ADD_FAILURE() << "the FUSE server neither mounted nor ended within 60 s";
        ::kill(mount->server_, SIGKILL);
        // Reaped here, so no zombie is left; awaitServerEnd sets server_ to -1 once it has waited.
        mount->awaitServerEnd();
        whyNot = "the FUSE mount was refused: " + fileText(log);
        return nullptr;
    }
    mount->mounted_ = true;
    return mount;
#endif
}

// Returns true when there is no server or it has been reaped; false only when the pidfd did not
// become readable within 60 s, in which case server_ stays set so the caller can kill it.
bool FlockEnforcingMount::awaitServerEnd() {
    if (server_ < 0)
        return true;
    if (serverEnd_ >= 0) {
        pollfd ending{serverEnd_, POLLIN, 0};
        int polled;
        do {
            polled = ::poll(&ending, 1, kMountCeilingMs);
        } while (polled < 0 && errno == EINTR);
        if (polled != 1)
            return false;
    }
    int status = 0;
    // Retried on EINTR; after a readable pidfd it returns without blocking.
    while (::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
    }
    server_ = -1;
    return true;
}

FlockEnforcingMount::~FlockEnforcingMount() {
    // Unmounting is what lets the server end, so it comes before awaitServerEnd.
    if (mounted_) {
        const std::string fusermount = fusermountProgram();
        const std::string folder = mount_.string();
        // Busy only when a file under it is still open (a test that failed midway): then it
        // goes as that file is closed.
        if (runChild(fusermount, {"-u", folder}, "/").exitCode != 0) {
            // -z detaches the mount now and finishes once it is no longer busy.
            const auto lazy = runChild(fusermount, {"-u", "-z", folder}, "/");
            EXPECT_EQ(lazy.exitCode, 0) << lazy.output;
        }
    }
    // A server still running after the ceiling is killed and then reaped with a blocking wait.
    if (!awaitServerEnd()) {
        ADD_FAILURE() << "the FUSE server did not end within 60 s of its unmount";
        ::kill(server_, SIGKILL);
        int status = 0;
        ::waitpid(server_, &status, 0);
    }
    if (serverEnd_ >= 0)
        ::close(serverEnd_);
}

}  // namespace velmora::test
