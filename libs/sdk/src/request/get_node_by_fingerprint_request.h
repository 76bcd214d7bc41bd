#pragma once
#include <cstdint>
#include <memory>

#include "request/network_request.h"
#include "request/node_message_conversion.h"

namespace velmora {

// Looks a file up by the keyed fingerprint of its content (key material 16) and size (number
// 8); the answer, the file preceded by its ancestors from a root down, goes into the cache and
// the file becomes the action's node.
class GetNodeByFingerprintRequest : public NetworkRequest {
public:
    explicit GetNodeByFingerprintRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

private:
    std::int32_t responseError_ = 0;
    std::shared_ptr<EncryptedNodeList> nodes_;
};

}  // namespace velmora
