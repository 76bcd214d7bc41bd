#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// The prepaid balance and its movements.
class BalancesInfoRequest : public NetworkRequest {
public:
    explicit BalancesInfoRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
