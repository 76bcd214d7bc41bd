/*
 * Finds one node, either by id straight from the cache or by walking a reference. process uses the
 * id when set; otherwise resolve asks the cache for the deepest node the reference reaches and the
 * part left over. A leftover part triggers a load below that node, and finished resolves the
 * leftover there. State passes between the steps only through the action: node id 3 holds the
 * start folder, file size the level count, and text 3 the rest.
 */
#include "action/get_node_action.h"

#include <algorithm>

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/get_nodes_request.h"

namespace velmora {

GetNodeAction::GetNodeAction(ApiManager* manager, TaskManager* taskManager,
                             ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::GET_NODE) {}

bool GetNodeAction::checkParameters(const Action& action) {
    // A non-zero id wins, and the reference is then not read at all.
    if (action->getNodeId2() != 0) {
        return true;
    }
    const char* reference = action->getText3();
    // Without an id, only a reference starting with '/' is accepted; a null text or a relative
    // name fails.
    return reference != nullptr && reference[0] == '/';
}

void GetNodeAction::process(const Action& action) {
    if (action->getNodeId2() != 0) {
        // The id lookup is answered from the cache alone; no request is sent on this path.
        cloud().getNodeById(action->getNodeId2(), guard().wrap([this, action](Cloud::NodePtr node) {
            if (!node) {
                fail(action, kNotFound);
                return;
            }
            action->setNode(node);
            succeed(action);
        }));
        return;
    }
    resolve(action);
}

void GetNodeAction::resolve(const Action& action) {
    cloud().getNode(action->getText3String(),
                    guard().wrap([this, action](Cloud::NodePtr found, std::string rest) {
                        if (!found) {
                            fail(action, kUnknownError);
                            return;
                        }
                        // An empty rest means the cache held the whole path, so no request is
                        // needed.
                        if (rest.empty()) {
                            action->setNode(found);
                            succeed(action);
                            return;
                        }
                        // One level per name left in the reference.
                        const auto levels = std::count(rest.begin(), rest.end(), '/') + 1;
                        // Node id 3, file size and text 3 are set before the request is built from
                        // the action, which reads them.
                        action->setNodeId3(found->getId());
                        action->setFileSize(levels);
                        action->setText3(rest);
                        sendRequest(action, std::make_shared<GetNodesRequest>(action));
                    }));
}

void GetNodeAction::finished(std::shared_ptr<Request> request) {
    // An action that is already gone ends here silently.
    auto action = request->getActionData();
    if (!action) {
        return;
    }
    // A failed load is reported as it stands, and an action named by id skips path resolution.
    if (!action->getError().isSuccess() || action->getNodeId2() != 0) {
        notifyFinish(action);
        return;
    }
    // The rest in text 3 is now looked up below node id 3 in the cache the load has just filled.
    cloud().getNodeByPath(action->getNodeId3(), action->getText3String(),
                          guard().wrap([this, action](Cloud::NodePtr node) {
                              // The load set the folder it started from: not the answer.
                              action->setNode(node);
                              if (!node) {
                                  // The load itself succeeded, but the rest named nothing under
                                  // the folder.
                                  action->setError(kNotFound);
                              }
                              notifyFinish(action);
                          }));
}

}  // namespace velmora
