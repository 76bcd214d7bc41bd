#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Adds the user with the address in text 1 as a contact.
class AddContactRequest : public NetworkRequest {
public:
    explicit AddContactRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
