#pragma once
#include <sys/types.h>

#include <string>

#include "support/temp_folder.h"

namespace velmora::test {

// A tinyproxy HTTP proxy on 127.0.0.1 for tests, optionally demanding Basic credentials.
// HTTPS goes through it as CONNECT tunnels.
class LoopbackProxy {
public:
    LoopbackProxy() = default;
    // Stops the proxy.
    ~LoopbackProxy();
    LoopbackProxy(const LoopbackProxy&) = delete;
    LoopbackProxy& operator=(const LoopbackProxy&) = delete;

    // Starts tinyproxy on a free port and returns once it accepts connections; with a user
    // name, clients must authenticate. False (with a test failure) when it does not come up.
    bool start(const std::string& user = {}, const std::string& password = {});
    // Ends the proxy process and waits for it.
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string address() const;

private:
    TempFolder folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace velmora::test
