#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "request/node_change_request.h"

namespace velmora {

// Moves a node (node id 2) under a new parent (node id 3) in a file system (the mode), with
// its key wrapped for the new parent (key material 3); the cache follows and kEventNodesMoved tells
// the listeners with the path from before the move.
class MoveNodeRequest : public NodeChangeRequest {
public:
    // Replayed from the events response: no action, no message.
    MoveNodeRequest();
    MoveNodeRequest(std::shared_ptr<MutableActionData> actionData, std::uint64_t clientId);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

    std::uint64_t getNodeId() const { return nodeId_; }

private:
    std::uint64_t nodeId_ = 0;
    std::uint64_t parentId_ = 0;
    std::uint64_t filesystemId_ = 0;
    std::vector<std::uint8_t> childKey_;
};

}  // namespace velmora
