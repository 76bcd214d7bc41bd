#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Deletes the coupon numbered by number 1.
class DeleteCouponRequest : public NetworkRequest {
public:
    explicit DeleteCouponRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
