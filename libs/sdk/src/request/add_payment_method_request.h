#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Adds a payment method: its type (number 1), the provider's data (text 3) and a name (text 5).
class AddPaymentMethodRequest : public NetworkRequest {
public:
    explicit AddPaymentMethodRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
