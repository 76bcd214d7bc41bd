#pragma once
#include <cstdint>
#include <memory>

#include "action/cloud_node_action.h"

namespace velmora {

// DELETE_NODE (15): deletes node id 2, which becomes the node. Devices, backups and snapshots go to
// the backups root, inboxes and records to the electronic register, share-link roots to shared
// folders, nodes of an open secret folder to its root, everything else to the recycle bin; the
// node's key is wrapped for that destination. With number 3 set, a node outside the recycle bin is
// moved into it instead of being deleted; a node already in the bin (the bin root among its
// ancestors, whatever the names on the way) is deleted for good. Error kNotFound for an unknown
// node or a destination the account lacks, kForbidden for a root, kWrongParameters for contacts and
// inbox links, kCryptographicError when the key cannot be wrapped, kLoopDetected for a parent loop
// above the node.
class DeleteNodeAction final : public CloudNodeAction {
public:
    DeleteNodeAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override { return action->getNodeId2() != 0; }

private:
    // The node's destination, or null when the account (or the open secrets) lack it.
    std::shared_ptr<MutableNodeData> destinationOf(const NodeData& node) const;
    void deleteFor(const Action& action, const std::shared_ptr<MutableNodeData>& node,
                   const std::shared_ptr<MutableNodeData>& destination);
    void sendDelete(const Action& action);
    void moveToBin(const Action& action, std::uint64_t binId);
};

}  // namespace velmora
