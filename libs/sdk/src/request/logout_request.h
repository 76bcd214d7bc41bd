#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Ends the session on the server and, whatever the server answers, locally: the action keeps
// the server's code.
class LogoutRequest : public NetworkRequest {
public:
    explicit LogoutRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;
};

}  // namespace velmora
