#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "request/node_change_request.h"

namespace velmora {

class MutableNodeData;

// Replaces a node's attributes (node id 2; new encrypted attributes in key material 5) and extra
// number; the cache stores the node as the answer describes it and kEventNodesRenamed tells the
// listeners. An answer without attributes (a change of the extra number only) keeps the node's
// cached attributes.
class RenameNodeRequest : public NodeChangeRequest {
public:
    // Replayed from the events response: no action, no message.
    RenameNodeRequest();
    // The message always sets the extra number: a change of the attributes alone passes the
    // node's current one, or the node loses it (a record's status, a contact's user).
    RenameNodeRequest(std::shared_ptr<MutableActionData> actionData, std::uint64_t clientId,
                      std::int64_t extraNumber);
    // The extra number is the action's number 1.
    RenameNodeRequest(std::shared_ptr<MutableActionData> actionData, std::uint64_t clientId);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

    std::uint64_t getNodeId() const { return nodeId_; }

private:
    // An external change of a backup's node: the scheduler follows it, or stops the backup
    // when its local path changed.
    void followBackup(ApiManager& manager, const std::shared_ptr<MutableNodeData>& cached,
                      const std::shared_ptr<MutableNodeData>& updated);

    std::uint64_t nodeId_ = 0;
    std::vector<std::uint8_t> attributes_;
    std::int64_t extraNumber_ = 0;
    bool hasAttributes_ = false;
};

}  // namespace velmora
