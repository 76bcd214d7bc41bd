/*
 * Turns a node id into its path from the cache only, with no request. An empty path is the one
 * failure signal, mapped to kNotFound.
 */
#include "action/get_path_action.h"

#include "cloud/cloud.h"

namespace velmora {

GetPathAction::GetPathAction(ApiManager* manager, TaskManager* taskManager,
                             ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::GET_PATH) {}

void GetPathAction::process(const Action& action) {
    cloud().getNodePath(action->getNodeId2(), guard().wrap([this, action](std::string path) {
        // The empty string stands for an unknown node or ancestor, since a real path always has a
        // root prefix.
        if (path.empty()) {
            fail(action, kNotFound);
            return;
        }
        action->setText3(path);
        succeed(action);
    }));
}

}  // namespace velmora
