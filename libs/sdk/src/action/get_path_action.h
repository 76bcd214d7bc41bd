#pragma once
#include "action/cloud_node_action.h"

namespace velmora {

// GET_PATH (13): text 3 becomes the path of node id 2 as the cache builds it (a root prefix and
// the names below it); error kNotFound when the node, or one of its ancestors, is unknown.
class GetPathAction final : public CloudNodeAction {
public:
    GetPathAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override { return action->getNodeId2() != 0; }
};

}  // namespace velmora
