/*
 * Declares the payment-method removal request, a network request that overrides only
 * processFlatbuffer and leaves finishing to Request::applyResults.
 */
#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Removes the account's payment method.
class RemovePaymentMethodRequest : public NetworkRequest {
public:
    explicit RemovePaymentMethodRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
