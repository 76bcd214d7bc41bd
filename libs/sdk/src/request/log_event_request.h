#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Sends one numbered log event (number 1) with an optional text (text 3).
class LogEventRequest : public NetworkRequest {
public:
    explicit LogEventRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
