#pragma once
#include "action/cloud_node_action.h"

namespace velmora {

// COPY_NODE (18): copies node id 2 with its whole subtree under the folder node id 3: the subtree
// is loaded from the service first (the cache may lack its lower levels), then the copy and the
// descendants are encrypted for their new place (copied folders get fresh keys) and sent as one add
// request, whose answer adds the copies to the cache. Error kNotFound for an unknown node or
// folder, kForbidden for a root or a copy into the node's own subtree, kCryptographicError when the
// list cannot be encrypted (a node in it whose attributes never decrypted included),
// kWrongParameters for a file as the folder, kLoopDetected for a parent loop; a failed load ends
// with its error.
class CopyNodeAction final : public CloudNodeAction {
public:
    CopyNodeAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override {
        return action->getNodeId2() != 0 && action->getNodeId3() != 0;
    }

private:
    void copy(const Action& action);
};

}  // namespace velmora
