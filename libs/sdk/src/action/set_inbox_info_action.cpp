/*
 * Updates an inbox's name and, when asked, its message by sending a changed copy of the node it
 * fetches by id.
 */
#include "action/set_inbox_info_action.h"

#include "cloud/cloud.h"
#include "database/mutable_node_data.h"

namespace velmora {

SetInboxInfoAction::SetInboxInfoAction(ApiManager* manager, TaskManager* taskManager,
                                       ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::SET_INBOX_INFO) {}

void SetInboxInfoAction::process(const Action& action) {
    // The node is looked up directly by id, not through withChangeableNode as the rename action
    // does.
    cloud().getNodeById(action->getNodeId2(), guard().wrap([this, action](Cloud::NodePtr node) {
        if (!node) {
            fail(action, kNotFound);
            return;
        }
        if (node->getType() != kNodeInbox) {
            fail(action, kWrongParameters);
            return;
        }
        auto changed = std::make_shared<MutableNodeData>(*node);
        changed->setName(action->getText5String());
        // A null text 3 keeps the current message; an empty string replaces it.
        if (action->getText3() != nullptr) {
            changed->setInboxMessage(action->getText3String());
        }
        sendRenamed(action, std::move(changed));
    }));
}

}  // namespace velmora
