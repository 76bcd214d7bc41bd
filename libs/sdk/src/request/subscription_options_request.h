#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// The subscription plans on offer for the features in number 2.
class SubscriptionOptionsRequest : public NetworkRequest {
public:
    explicit SubscriptionOptionsRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
