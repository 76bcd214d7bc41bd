#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Generates a coupon of a type (number 1) and plan (number 2), optionally for an address (text 1).
class CreateCouponRequest : public NetworkRequest {
public:
    explicit CreateCouponRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
