#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// The signed payment information of a subscription (the low 32 bits of the mode field).
class PaymentInfoRequest : public NetworkRequest {
public:
    explicit PaymentInfoRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
