/*
 * Runs COPY_NODE as a chain of checks, each starting the next only when it passes. The node must
 * be changeable, the destination usable and outside the node, and its whole subtree loaded. Only
 * then does the cache build the copy list, which goes out through sendAdded; a missing list is
 * told apart by a second lookup.
 */
#include "action/copy_node_action.h"

#include "cloud/cloud.h"
#include "database/mutable_node_data.h"

namespace velmora {

CopyNodeAction::CopyNodeAction(ApiManager* manager, TaskManager* taskManager,
                               ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::COPY_NODE) {}

void CopyNodeAction::process(const Action& action) {
    // The nesting fixes the order of the errors: a problem with the node is reported before one
    // with the folder, and both before the subtree is loaded.
    withChangeableNode(action, [this, action](Cloud::NodePtr node) {
        withDestination(action, [this, action, node](Cloud::NodePtr folder) {
            // whenOutside receives the ids of both nodes, since a copy into the node's own subtree
            // must be refused before anything is loaded.
            whenOutside(action, node->getId(), folder->getId(), [this, action, node] {
                withWholeSubtree(action, node, [this, action] { copy(action); });
            });
        });
    });
}

void CopyNodeAction::copy(const Action& action) {
    cloud().copyNode(action->getNodeId2(), action->getNodeId3(),
                     guard().wrap([this, action](auto list) {
                         if (list) {
                             sendAdded(action, std::move(list));
                             return;
                         }
                         // The node was there a moment ago: unless it has gone since, the walk down
                         // its subtree met a parent loop.
                         cloud().getNodeById(action->getNodeId2(),
                                             guard().wrap([this, action](Cloud::NodePtr node) {
                                                 // A second lookup of node id 2 tells the two ways
                                                 // copyNode can return nothing apart: still present
                                                 // gives kLoopDetected, gone gives kNotFound.
                                                 fail(action, node ? kLoopDetected : kNotFound);
                                             }));
                     }));
}

}  // namespace velmora
