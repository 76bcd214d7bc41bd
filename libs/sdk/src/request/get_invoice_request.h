#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "request/network_request.h"

namespace velmora {

// Downloads an invoice (the mode field holds its id) into the file named by text 5. The document
// goes to a temporary file beside the target that replaces the target only once it is written
// whole, and only after a good answer: a server error or a failed write leaves any file already
// at the path as it was (a failed write gives error kIoError, "I/O error").
class GetInvoiceRequest : public NetworkRequest {
public:
    explicit GetInvoiceRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

private:
    std::vector<std::uint8_t> document_;
};

}  // namespace velmora
