#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Announces a new user's address and names; the registration id comes back in text 3.
class VerifyEmailRequest : public NetworkRequest {
public:
    explicit VerifyEmailRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
