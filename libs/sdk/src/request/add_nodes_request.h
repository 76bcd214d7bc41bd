#pragma once
#include <cstdint>
#include <memory>

#include "request/node_change_request.h"
#include "request/node_message_conversion.h"

namespace velmora {

// Adds nodes under a folder (the action's node id 3) and stores what the server made of them: the
// cache decrypts and keeps them, the action's node becomes the first, and kEventNodesAdded tells
// the listeners with the first node's path. Nodes of the asymmetric scheme added while logged in to
// an account are queued for key rewriting.
class AddNodesRequest : public NodeChangeRequest {
public:
    // Replayed from the events response: no action, no message.
    AddNodesRequest();
    AddNodesRequest(std::shared_ptr<MutableActionData> actionData,
                    std::shared_ptr<EncryptedNodeList> nodes, std::uint64_t clientId);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

    // The response's nodes; null until a response with a node vector was read.
    std::shared_ptr<EncryptedNodeList> getNodes() const { return nodes_; }

private:
    std::shared_ptr<EncryptedNodeList> nodes_;
};

}  // namespace velmora
