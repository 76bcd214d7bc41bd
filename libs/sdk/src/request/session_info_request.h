#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Lists the user's sessions: the active and the inactive ones, and the id of the session that
// asks (node id 2, as the 11-character text of all its 8 bytes).
class SessionInfoRequest : public NetworkRequest {
public:
    explicit SessionInfoRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
