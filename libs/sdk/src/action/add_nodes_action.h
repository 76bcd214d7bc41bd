#pragma once
#include "action/cloud_node_action.h"

namespace velmora {

// ADD_NODES (14): creates the nodes of the node list under the folder node id 3. A node whose
// parent is not an earlier node of the list goes directly under that folder; folders of a list
// whose first node has no key get fresh keys. The nodes are encrypted here and sent in one request;
// its answer adds them to the cache. Error kCryptographicError when the list cannot be encrypted.
class AddNodesAction final : public CloudNodeAction {
public:
    AddNodesAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
