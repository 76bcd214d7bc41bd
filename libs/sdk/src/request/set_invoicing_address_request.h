#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Sets the invoicing address: company name (text 5), address (text 1), second address line (text 3,
// optional) and company id (text 7).
class SetInvoicingAddressRequest : public NetworkRequest {
public:
    explicit SetInvoicingAddressRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
