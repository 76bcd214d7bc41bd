#pragma once
#include "action/cloud_node_action.h"

namespace velmora {

// GET_NODE_TREE (99): loads the whole subtree of node id 3 into the cache (no level limit); a
// file has nothing below it and finishes at once. Error kNotFound for an unknown node.
class GetNodeTreeAction final : public CloudNodeAction {
public:
    GetNodeTreeAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override { return action->getNodeId3() != 0; }
};

}  // namespace velmora
