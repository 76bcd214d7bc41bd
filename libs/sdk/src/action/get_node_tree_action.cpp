/*
 * Loads every level below one node into the cache. The node is first looked up in the cache, and
 * only a folder leads to a request built from the action. A file ends successfully with no
 * request.
 */
#include "action/get_node_tree_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/get_nodes_request.h"

namespace velmora {

GetNodeTreeAction::GetNodeTreeAction(ApiManager* manager, TaskManager* taskManager,
                                     ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::GET_NODE_TREE) {}

void GetNodeTreeAction::process(const Action& action) {
    // The start node must already be cached; an unknown id fails with kNotFound before any network
    // use.
    cloud().getNodeById(action->getNodeId3(), guard().wrap([this, action](Cloud::NodePtr node) {
        if (!node) {
            fail(action, kNotFound);
            return;
        }
        if (node->isFile()) {
            // A file finishes with no node set on the action.
            succeed(action);
            return;
        }
        // Without a level count the answer holds the whole subtree.
        action->setFileSize(0);
        sendRequest(action, std::make_shared<GetNodesRequest>(action));
    }));
}

}  // namespace velmora
