#pragma once
#include "action/cloud_node_action.h"

namespace velmora {

// GET_LINK_INFO (20): reads the node behind a file or folder link (text 7) without a session: the
// node, its attributes opened with the link's key, and its name in text 5. Error kWrongParameters
// for a link of another form, kCryptographicError when the key does not open the attributes.
class GetLinkInfoAction final : public CloudNodeAction {
public:
    GetLinkInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override { return action->getText7() != nullptr; }
    bool requiresSession(const Action&) override { return false; }
    void finished(std::shared_ptr<Request> request) override;
};

}  // namespace velmora
