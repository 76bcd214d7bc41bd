#pragma once
#include "action/cloud_node_action.h"

namespace velmora {

// GET_NODES (9): makes the account's tree available. A cache file that holds the account is
// loaded and the node becomes a copy of the cloud-drive root; otherwise the whole account is
// requested (mode 1) and its answer fills the cache and sets the node.
class GetNodesAction final : public CloudNodeAction {
public:
    GetNodesAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action&) override { return true; }
};

}  // namespace velmora
