#pragma once
#include "action/cloud_node_action.h"

namespace velmora {

// CREATE_INBOX (65): a new inbox named text 5, with the message text 3 when set, under the
// electronic register root (node id 3). It is encrypted here with a fresh key and sent in one add
// request, whose answer adds it to the cache. Error kNotFound without a register root,
// kCryptographicError when it cannot be encrypted.
class CreateInboxAction final : public CloudNodeAction {
public:
    CreateInboxAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override { return action->getText5() != nullptr; }
};

}  // namespace velmora
