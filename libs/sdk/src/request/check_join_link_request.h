#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Checks a join link before it is used: the server answers the account (node id 1), the
// protected access key (key material 4) and, for a new user, a registration id (text 3); the
// access key is then recovered with the link key (key material 1) into text 4 as URL-safe
// Base64.
class CheckJoinLinkRequest : public NetworkRequest {
public:
    explicit CheckJoinLinkRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;
};

}  // namespace velmora
