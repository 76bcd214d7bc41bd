#pragma once
#include "action/cloud_node_action.h"

namespace velmora {

// CREATE_LINK (19): makes a share link (text 7) for node id 2, or for the electronic register root
// when the register flag (64-bit value 3) is set. Files and inboxes share their own key; the
// register's link carries none. A folder's whole subtree is loaded from the service, then the
// folder is re-created under the shared-folders root with fresh keys for it and every folder below
// it (the cached tree is not changed), and the link gives access to that copy. Error kNotFound for
// an unknown node, kCryptographicError for a node without a key, kWrongParameters for a node of
// another type.
class CreateLinkAction final : public CloudNodeAction {
public:
    CreateLinkAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override {
        return action->getNodeId2() != 0 || action->getValue3() != 0;
    }
    void finished(std::shared_ptr<Request> request) override;

private:
    void shareFolder(const Action& action, std::shared_ptr<MutableNodeData> folder);
};

}  // namespace velmora
