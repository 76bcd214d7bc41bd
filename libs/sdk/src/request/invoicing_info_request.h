#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// The invoicing address, subscription, payment method and invoices of the account.
class InvoicingInfoRequest : public NetworkRequest {
public:
    explicit InvoicingInfoRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
