#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Replaces the authentication value (key material 15) and the master key wrapped under the new
// password key (key material 3); the master key itself never leaves the device.
class ChangePasswordRequest : public NetworkRequest {
public:
    explicit ChangePasswordRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
