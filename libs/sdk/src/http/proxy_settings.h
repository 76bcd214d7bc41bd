#pragma once
#include <string>

namespace velmora {

// A proxy for the HTTP transport; the module that receives it owns it.
class ProxySettings {
public:
    // Without credentials.
    explicit ProxySettings(std::string proxy) : proxy_(std::move(proxy)) {}
    ProxySettings(std::string proxy, std::string user, std::string password)
        : proxy_(std::move(proxy)),
          hasCredentials_(true),
          user_(std::move(user)),
          password_(std::move(password)) {}

    std::string getProxy() const { return proxy_; }
    bool hasCredentials() const { return hasCredentials_; }
    const std::string& getUser() const { return user_; }
    // A copy, so that callers never hold a reference into the module's settings.
    std::string getPassword() const { return password_; }

private:
    std::string proxy_;
    bool hasCredentials_ = false;
    std::string user_;
    std::string password_;
};

}  // namespace velmora
