#include "support/loopback_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace velmora::test {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port that was free a moment ago (tinyproxy cannot be told to pick one itself).
int freePort() {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(sock);
    return port;
}

bool accepts(int port) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    bool ok = connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(sock);
    return ok;
}

}  // namespace

LoopbackProxy::~LoopbackProxy() {
    stop();
}

bool LoopbackProxy::start(const std::string& user, const std::string& password) {
    stop();
    port_ = freePort();
    std::string config = folder_.file("tinyproxy.conf");
    {
        std::ofstream file(config, std::ios::trunc);
        file << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\n"
             << "Allow 127.0.0.1\nLogLevel Critical\nLogFile \"" << folder_.file("proxy.log")
             << "\"\n";
        if (!user.empty()) {
            file << "BasicAuth " << user << " " << password << "\n";
        }
    }
    // posix_spawn rather than fork: the test process runs other threads.
    std::string program = "tinyproxy";
    std::string foreground = "-d";
    std::string configFlag = "-c";
    char* argv[] = {program.data(), foreground.data(), configFlag.data(), config.data(), nullptr};
    if (posix_spawnp(&pid_, "tinyproxy", nullptr, nullptr, argv, environ) != 0) {
        ADD_FAILURE() << "tinyproxy could not be started";
        pid_ = -1;
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!accepts(port_) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!accepts(port_)) {
        ADD_FAILURE() << "tinyproxy did not start on port " << port_;
        stop();
        return false;
    }
    return true;
}

void LoopbackProxy::stop() {
    if (pid_ <= 0) {
        return;
    }
    // SIGKILL, not SIGTERM: tinyproxy only sets a flag on SIGTERM, and one that lands just
    // before it blocks in poll() leaves it (and this waitpid) waiting for ever. It keeps no
    // state worth a clean exit.
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string LoopbackProxy::address() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace velmora::test
