#include "action/get_root_action.h"

#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "velmora/node_data.h"

namespace velmora {

GetRootAction::GetRootAction(ApiManager* manager, TaskManager* taskManager,
                             ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::GET_ROOT) {}

bool GetRootAction::checkParameters(const Action& action) {
    return action->getNumber1() >= 0 && action->getNumber1() <= kAllRoots;
}

void GetRootAction::process(const Action& action) {
    if (action->getNumber1() != kAllRoots) {
        action->setNode(cloud().getRoot(static_cast<std::uint32_t>(action->getNumber1())));
        succeed(action);
        return;
    }
    // The cache's slots hold nulls for roots the account lacks, and not the contacts root:
    // callers get the roots that exist.
    auto roots = std::make_shared<NodeList>();
    const auto slots = cloud().getRoots();
    for (const auto& root : *slots) {
        if (root) {
            roots->push_back(root);
        }
    }
    if (auto contacts = cloud().getRoot(kNodeContacts)) {
        roots->push_back(contacts);
    }
    action->setNodes(roots);
    succeed(action);
}

}  // namespace velmora
