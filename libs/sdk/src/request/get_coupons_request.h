#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// The account's coupons. Its response carries the message's identifier, "GECM".
class GetCouponsRequest : public NetworkRequest {
public:
    explicit GetCouponsRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
