#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Subscribes the account to the plan numbered by number 1.
class SetSubscriptionRequest : public NetworkRequest {
public:
    explicit SetSubscriptionRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
