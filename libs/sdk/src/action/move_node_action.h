#pragma once
#include "action/cloud_node_action.h"

namespace velmora {

// MOVE_NODE (17): moves node id 2 under the folder node id 3 with its key wrapped for the new
// place; the node is set to it and, once the answer is applied, to the moved node, with node id 3
// then naming the old parent. Error kNotFound for an unknown node or folder, kForbidden for a root,
// a move to the current parent or into the node's own subtree, kCryptographicError when the key
// cannot be wrapped (a node whose attributes never decrypted included), kWrongParameters for a file
// as the folder, kLoopDetected for a parent loop above the folder.
class MoveNodeAction final : public CloudNodeAction {
public:
    MoveNodeAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
