#pragma once
#include <cstdint>
#include <memory>

#include "request/node_change_request.h"
#include "request/node_message_conversion.h"

namespace velmora {

// Sends nodes whose keys were wrapped anew (only id, scheme, file system and the two wrapped
// keys travel) and stores the server's answer; each stored node leaves the rewrite queue and
// kEventKeysRewritten tells the listeners.
class RewriteKeysRequest : public NodeChangeRequest {
public:
    RewriteKeysRequest();
    RewriteKeysRequest(std::shared_ptr<MutableActionData> actionData,
                       std::shared_ptr<EncryptedNodeList> nodes, std::uint64_t clientId);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

    std::shared_ptr<EncryptedNodeList> getNodes() const { return nodes_; }

private:
    std::shared_ptr<EncryptedNodeList> nodes_;
};

}  // namespace velmora
