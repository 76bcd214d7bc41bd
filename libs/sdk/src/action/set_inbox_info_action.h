#pragma once
#include "action/cloud_node_action.h"

namespace velmora {

// SET_INBOX_INFO (66): gives the inbox node id 2 the name text 5 and, when text 3 is set, the
// message text 3; its extra number stays as it is. The changed copy is encrypted and sent, and
// becomes the node. Error kNotFound for an unknown node, kWrongParameters for a node that is not an
// inbox, kCryptographicError when it cannot be encrypted.
class SetInboxInfoAction final : public CloudNodeAction {
public:
    SetInboxInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override {
        return action->getNodeId2() != 0 && action->getText5() != nullptr;
    }
};

}  // namespace velmora
