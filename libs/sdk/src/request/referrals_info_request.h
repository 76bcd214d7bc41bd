#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Lists the people the user referred: their creation times in the id list and their addresses
// in the text list, in the server's order (both empty when there are none).
class ReferralsInfoRequest : public NetworkRequest {
public:
    explicit ReferralsInfoRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
