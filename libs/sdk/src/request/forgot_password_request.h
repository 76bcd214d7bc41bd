#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Asks for a recovery id (text 3) for the address in text 1; a later login sends it with the
// recovery key, which never leaves the device.
class ForgotPasswordRequest : public NetworkRequest {
public:
    explicit ForgotPasswordRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
