/*
 * Renames any changeable node by sending a copy with the new name, and refuses a node that has no
 * decrypted name of its own.
 */
#include "action/rename_node_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"

namespace velmora {

RenameNodeAction::RenameNodeAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::RENAME_NODE) {}

bool RenameNodeAction::checkParameters(const Action& action) {
    return action->getNodeId2() != 0 && action->getText5() != nullptr;
}

void RenameNodeAction::process(const Action& action) {
    withChangeableNode(action, [this, action](Cloud::NodePtr node) {
        // Checked before copying, so nothing is sent for such a node.
        if (!node->hasOwnName()) {
            fail(action, kCryptographicError);
            return;
        }
        // The copy keeps every other attribute, the extra number included.
        auto renamed = std::make_shared<MutableNodeData>(*node);
        renamed->setName(action->getText5String());
        sendRenamed(action, std::move(renamed));
    });
}

}  // namespace velmora
