#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Describes one user, by number (number 3) or by e-mail address (text 1): the user record,
// main account, permissions, the user's public key (key material 12) and the private key as
// the server stores it, encrypted (key material 6).
class UserInfoRequest : public NetworkRequest {
public:
    explicit UserInfoRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
