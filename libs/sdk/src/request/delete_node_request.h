#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "request/node_change_request.h"

namespace velmora {

// Deletes a node (the action's node id 2) with its subtree, in the file system the action's mode
// names; the cache drops it (a secret folder's root closes the folder) and kEventNodesDeleted tells
// the listeners with the node's path from before. A node the server no longer knows (error
// kNotFound) is dropped from the cache as well.
class DeleteNodeRequest : public NodeChangeRequest {
public:
    // Replayed from the events response: no action, no message.
    DeleteNodeRequest();
    DeleteNodeRequest(std::shared_ptr<MutableActionData> actionData, std::uint64_t clientId);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

    std::uint64_t getNodeId() const { return nodeId_; }

private:
    std::uint64_t nodeId_ = 0;
};

}  // namespace velmora
