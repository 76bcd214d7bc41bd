#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "request/network_request.h"

namespace velmora {

// Opens a link session for a share link's node (the mode field holds its type): decrypts the
// link node's name with the link key (key material 2), resets the account session and installs
// the link session. Text 5 receives the name, text 4 the session text (for an inbox, the
// inbox's new-record link).
class LoginLinkRequest : public NetworkRequest {
public:
    explicit LoginLinkRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

private:
    std::int32_t error_ = 0;
    std::uint8_t crypto_ = 0;
    std::vector<std::uint8_t> session_;
    std::vector<std::uint8_t> shareKey_;
    std::vector<std::uint8_t> attributes_;
    std::string target_;
};

}  // namespace velmora
