/*
 * Checks that the node and destination ids are set and differ, then runs process as a chain of
 * lookups, each going on only when the one before succeeded, and ends by sending a MoveNodeRequest
 * with the manager's client id.
 */
#include "action/move_node_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/move_node_request.h"

namespace velmora {

MoveNodeAction::MoveNodeAction(ApiManager* manager, TaskManager* taskManager,
                               ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::MOVE_NODE) {}

bool MoveNodeAction::checkParameters(const Action& action) {
    return action->getNodeId2() != 0 && action->getNodeId3() != 0 &&
           action->getNodeId2() != action->getNodeId3();
}

void MoveNodeAction::process(const Action& action) {
    withChangeableNode(action, [this, action](Cloud::NodePtr node) {
        // A move to the node's current parent is refused at once, before the destination is looked
        // up.
        if (node->getParent() == action->getNodeId3()) {
            fail(action, kForbidden);
            return;
        }
        // Stored before the later steps, so the node is already on the action if one of them
        // fails.
        action->setNode(node);
        withDestination(action, [this, action, node](Cloud::NodePtr parent) {
            whenOutside(action, node->getId(), parent->getId(), [this, action, node, parent] {
                withChildKey(action, node, parent, [this, action] {
                    sendRequest(action, std::make_shared<MoveNodeRequest>(
                                            action, getManager()->getClientId()));
                });
            });
        });
    });
}

}  // namespace velmora
