#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// The two-factor operations (number 1: 1, 2 or 3) with the code (number 3) of operations 2 and
// 3; operation 1 returns a URL in text 3.
class Manage2faRequest : public NetworkRequest {
public:
    explicit Manage2faRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
