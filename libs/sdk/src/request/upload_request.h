#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Asks for the upload link of a new file of number 8 bytes; the link goes into text 3.
class UploadRequest : public NetworkRequest {
public:
    explicit UploadRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
