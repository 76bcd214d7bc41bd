#include "action/add_nodes_action.h"

#include <unordered_set>

#include "cloud/cloud.h"
#include "database/mutable_node_data.h"

namespace velmora {

AddNodesAction::AddNodesAction(ApiManager* manager, TaskManager* taskManager,
                               ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::ADD_NODES) {}

bool AddNodesAction::checkParameters(const Action& action) {
    const auto nodes = action->getNodes();
    if (action->getNodeId3() == 0 || nodes->empty()) {
        return false;
    }
    for (const auto& node : *nodes) {
        if (!node) {
            return false;
        }
    }
    return true;
}

void AddNodesAction::process(const Action& action) {
    // Copies: the caller's nodes stay as they were given.
    auto nodes = std::make_shared<Cloud::NodeList>();
    std::unordered_set<std::uint64_t> earlier;
    const auto given = action->getNodes();
    for (const auto& one : *given) {
        auto node = std::make_shared<MutableNodeData>(*one);
        if (node->getParent() == 0 || earlier.count(node->getParent()) == 0) {
            node->setParent(action->getNodeId3());
        }
        // Id 0 names no node: two new nodes without ids are siblings, not parent and child.
        if (node->getId() != 0) {
            earlier.insert(node->getId());
        }
        nodes->push_back(std::move(node));
    }
    sendAdded(action, std::move(nodes));
}

}  // namespace velmora
