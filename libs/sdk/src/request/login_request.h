#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "request/network_request.h"

namespace velmora {

// Opens a session: with the e-mail address and the authentication value (or a recovery id),
// or with a session text from an earlier login (text 4). A credential login decrypts the key
// chain and the session string before it resets the previous session state; a session-text
// login resets first, then recovers the master key from the text's last 43 characters. On
// success the manager holds the new session and text 4 the session text. A session-text login
// takes the session's e-mail address from the answer (its account address, else the user's
// address), never from the caller; without one the session knows no address.
class LoginRequest : public NetworkRequest {
public:
    explicit LoginRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

private:
    void loginWithCredentials(ApiManager& manager);
    void loginWithSessionText(ApiManager& manager);

    std::vector<std::uint8_t> session_;
    std::vector<std::uint8_t> key_;
    std::vector<std::uint8_t> privateKey_;
    std::vector<std::uint8_t> accountKey_;
    std::vector<std::uint8_t> accountPrivateKey_;
    std::vector<std::uint8_t> accountFingerprintKey_;
    std::uint64_t userId_ = 0;
    std::uint64_t accountId_ = 0;
    std::string answeredEmail_;
};

}  // namespace velmora
