#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "config/deployment_settings.h"
#include "loopback_bench_client.h"

namespace velmora {

// Where the SDK finds a loopback cloud that runs in another process.
struct LoopbackEndpoint {
    std::string apiUrl;
    std::string pin;
    std::string caFile;
    std::uint64_t drive = 0;  // the account's first root
};

// The loopback cloud and its file storage in a child process, so that the figures of this
// process (peak memory above all) are the SDK's alone: over a tree of 100,000 files the service's
// own state and request logs would outgrow the client. The child seeds the account's roots with
// a set-up client under the bench keys and serves until this object goes away or this process
// ends (the end of the control pipe tells it), then removes its folders.
class LoopbackServiceProcess {
public:
    // Forks. Call it before this process starts any thread: the child goes on from a copy of
    // this process, and a lock that another thread held at the fork would stay held there.
    explicit LoopbackServiceProcess(std::chrono::milliseconds pollHold) {
        int report[2];
        int control[2];
        // Close-on-exec, so that processes spawned later (rclone) hold no end of the pipes.
        if (pipe2(report, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            close(control[1]);
            serve(report[1], control[0], pollHold);
        }
        close(report[1]);
        close(control[0]);
        control_ = control[1];
        if (pid_ > 0) endpoint_ = readEndpoint(report[0]);
        close(report[0]);
    }

    ~LoopbackServiceProcess() {
        if (control_ >= 0) close(control_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }

    LoopbackServiceProcess(const LoopbackServiceProcess&) = delete;
    LoopbackServiceProcess& operator=(const LoopbackServiceProcess&) = delete;

    // Empty when the child could not start or seed the account.
    const std::optional<LoopbackEndpoint>& endpoint() const { return endpoint_; }
    pid_t pid() const { return pid_; }

private:
    [[noreturn]] static void serve(int report, int control, std::chrono::milliseconds pollHold) {
        // A Ctrl-C ends the parent, whose end of the control pipe then closes: the child goes on
        // to remove its folders.
        std::signal(SIGINT, SIG_IGN);
        {
            test::LoopbackCloudService cloud;
            test::LoopbackTransferStorage storage{cloud};
            cloud.setPollHold(pollHold);
            {
                CurlHttp::initialize();
                test::useLoopbackCloud(cloud);
                cloud.addSession(kBenchSession);
                test::CloudClient setup(kBenchSession, benchMasterKey(), benchFingerprintKey());
                seedRoots(cloud, setup);
            }
            std::ostringstream lines;
            lines << cloud.endpoint.url() << '\n'
                  << cloud.service.pin() << '\n'
                  << cloud.service.caFile() << '\n'
                  << cloud.rootIds().at(0) << '\n';
            const std::string text = lines.str();
            const auto length = static_cast<ssize_t>(text.size());
            const bool sent = write(report, text.data(), text.size()) == length;
            close(report);
            // The request log keeps every request (headers and API bodies) for tests to read;
            // nobody reads it here, so it is emptied now and then to keep the service's peak
            // down to its real state.
            for (pollfd parent{control, POLLIN, 0}; sent;) {
                const int ready = poll(&parent, 1, 2000);
                if (ready < 0 && errno == EINTR) continue;
                if (ready != 0) break;  // the parent closed its end, or ended
                cloud.service.clearRequests();
            }
        }
        std::fflush(nullptr);
        _exit(0);
    }

    // The child's four lines; empty when it ended before it wrote them all.
    static std::optional<LoopbackEndpoint> readEndpoint(int report) {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = read(report, buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return std::nullopt;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        std::istringstream lines(text);
        LoopbackEndpoint endpoint;
        std::string drive;
        if (!std::getline(lines, endpoint.apiUrl) || !std::getline(lines, endpoint.pin) ||
            !std::getline(lines, endpoint.caFile) || !std::getline(lines, drive)) {
            return std::nullopt;
        }
        endpoint.drive = std::stoull(drive);
        return endpoint;
    }

    pid_t pid_ = -1;
    int control_ = -1;
    std::optional<LoopbackEndpoint> endpoint_;
};

// Points the deployment settings at a loopback cloud of another process.
inline void useLoopbackEndpoint(const LoopbackEndpoint& endpoint) {
    auto& deployment = deploymentSettings();
    deployment.apiUrl = endpoint.apiUrl;
    deployment.apiQueryValue = "TestTest";
    deployment.apiPin = endpoint.pin;
    deployment.caBundle = endpoint.caFile;
}

}  // namespace velmora
