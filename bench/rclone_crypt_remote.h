#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process_figures.h"
#include "support/command_output.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"

namespace velmora::bench {

inline int freeLoopbackPort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    close(socket);
    return port;
}

inline bool acceptsOnLoopback(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(socket);
    return ok;
}

inline std::string rcloneObscured(const std::string& secret) {
    std::string text = test::commandOutput("rclone obscure " + secret);
    text.erase(text.find_last_not_of("\r\n") + 1);
    return text;
}

// How rclone's storage server is reached.
enum class RcloneServer {
    // `rclone serve webdav` with a TLS certificate; its WebDAV backend pauses about 10 ms
    // between calls whatever --transfers says, which small files feel.
    WebDav,
    // `rclone serve sftp` with a password login; the sftp remote runs no shell commands
    // (shell_type = none), so hashes are not asked of the server.
    Sftp,
};

// One rclone set-up: its server on a loopback port, storage in its own folder, and a crypt
// remote "sec:" over a remote of that server, driven by `rclone copy` with `transfers`
// parallel transfers.
class RcloneCryptRemote {
public:
    RcloneCryptRemote(RcloneServer kind, int transfers) : kind_(kind), transfers_(transfers) {
        std::filesystem::create_directories(folder_.file("storage"));
        port_ = freeLoopbackPort();
        const std::string address = "127.0.0.1:" + std::to_string(port_);
        std::ofstream config(folder_.file("rclone.conf"));
        if (kind == RcloneServer::WebDav) {
            const auto pki = test::generateTestCertificates();
            std::ofstream(folder_.file("cert.pem")) << pki.certPem;
            std::ofstream(folder_.file("key.pem")) << pki.keyPem;
            std::ofstream(folder_.file("ca.pem")) << pki.caPem;
            server_ = spawnProcess({"rclone", "serve", "webdav", folder_.file("storage"), "--addr",
                                    address, "--cert", folder_.file("cert.pem"), "--key",
                                    folder_.file("key.pem"), "-q"});
            config << "[store]\ntype = webdav\nurl = https://" << address << "/\nvendor = other\n\n";
        } else {
            // The host key is made here, so that the server does not write one into the
            // user's cache folder.
            test::commandOutput("ssh-keygen -q -t ed25519 -N '' -f " + folder_.file("host_key") +
                                " >/dev/null 2>&1");
            const std::string password = "velmora-bench-login";
            const bool haveKey = std::filesystem::exists(folder_.file("host_key"));
            std::vector<std::string> command{"rclone", "serve", "sftp", folder_.file("storage"),
                                             "--addr", address, "--user", "bench",
                                             "--pass", password, "-q"};
            if (haveKey) {
                command.push_back("--key");
                command.push_back(folder_.file("host_key"));
            }
            server_ = spawnProcess(command);
            config << "[store]\ntype = sftp\nhost = 127.0.0.1\nport = " << port_
                   << "\nuser = bench\npass = " << rcloneObscured(password)
                   << "\nshell_type = none\n\n";
        }
        config << "[sec]\ntype = crypt\nremote = store:crypt\npassword = "
               << rcloneObscured("velmora-bench-password") << "\n";
        for (int i = 0; i < 1000 && !acceptsOnLoopback(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    ~RcloneCryptRemote() {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }

    RcloneCryptRemote(const RcloneCryptRemote&) = delete;
    RcloneCryptRemote& operator=(const RcloneCryptRemote&) = delete;

    static bool available() {
        return test::commandOutput("rclone version 2>/dev/null").find("rclone") != std::string::npos;
    }

    // "webdav-4", "sftp-16": the set-up's name in the report.
    std::string name() const {
        return std::string(kind_ == RcloneServer::WebDav ? "webdav" : "sftp") + "-" +
               std::to_string(transfers_);
    }

    // Runs `rclone <verb> from to` with the crypt remote's configuration: the copy process is
    // the client; the server's CPU over the same time is added to the total.
    Sample copy(const std::string& verb, const std::string& from, const std::string& to) {
        const double serverCpu = processCpuSeconds(server_);
        std::vector<std::string> command{"rclone", "--config", folder_.file("rclone.conf")};
        if (kind_ == RcloneServer::WebDav) {
            command.push_back("--ca-cert");
            command.push_back(folder_.file("ca.pem"));
        }
        for (const auto& part : {std::string("--transfers"), std::to_string(transfers_),
                                 std::string("-q"), verb, from, to}) {
            command.push_back(part);
        }
        Sample sample = runProcess(command);
        sample.cpuSeconds += processCpuSeconds(server_) - serverCpu;
        return sample;
    }

    // Removes everything the remote holds.
    void clear() { std::filesystem::remove_all(folder_.path() / "storage" / "crypt"); }

private:
    RcloneServer kind_;
    int transfers_;
    test::TempFolder folder_;
    int port_ = 0;
    pid_t server_ = -1;
};

}  // namespace velmora::bench
