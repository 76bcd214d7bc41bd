#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Takes a user's access to the account away (user id; 0 names the logged-in user). When the
// revoked user is the logged-in one, the session ends locally as well, whatever the server
// answered.
class RevokeAccountAccessRequest : public NetworkRequest {
public:
    explicit RevokeAccountAccessRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;
};

}  // namespace velmora
