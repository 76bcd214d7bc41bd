#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Makes the account in node id 1 the one the user enters by default.
class SetDefaultAccountRequest : public NetworkRequest {
public:
    explicit SetDefaultAccountRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
