#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "request/node_change_request.h"

namespace velmora {

// Attaches an uploaded metadata blob (upload token in key material 3) of type number 1 to node id
// 2. Its answer, or the same answer replayed from the events response ("ADMR"), stores the node's
// new metadata in the node cache and publishes kEventMetadataAdded (metadata added). A node the
// cache does not know ends the request with error kUnknownError and no event.
class AddMetadataRequest : public NodeChangeRequest {
public:
    // Replayed from the events response: no action, no message.
    AddMetadataRequest();
    AddMetadataRequest(std::shared_ptr<MutableActionData> actionData, std::uint64_t clientId);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

    std::uint64_t getNodeId() const { return nodeId_; }
    const std::vector<std::uint8_t>& getMetadata() const { return metadata_; }

private:
    std::uint64_t nodeId_ = 0;
    std::vector<std::uint8_t> metadata_;
};

}  // namespace velmora
