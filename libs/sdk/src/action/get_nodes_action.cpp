/*
 * Makes the account tree available, either from the local cache file or from the service. A
 * database load fills the node with a copy of the cloud-drive root and reports at once. Otherwise
 * a full-state request is sent, and its own handling reports the result.
 */
#include "action/get_nodes_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "platform/process_memory.h"
#include "request/get_nodes_request.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
// Names the logging site, so both debug lines here are tagged with this method.
constexpr const char* kGetNodesActionSite = "velmora::GetNodesAction::process";
}  // namespace

GetNodesAction::GetNodesAction(ApiManager* manager, TaskManager* taskManager,
                               ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::GET_NODES) {}

void GetNodesAction::process(const Action& action) {
    // The cache load is asynchronous; guard().wrap ties the callback to this action object.
    getManager()->loadCache(guard().wrap([this, action](bool loaded) {
        if (!loaded) {
            logAt(kGetNodesActionSite, spdlog::level::debug, "[action][{}] Requesting cloud state",
                  getName());
            // Number 2 is set before the request is built from the action, so the request sees the
            // full-state mode.
            action->setNumber2(1);
            sendRequest(action, std::make_shared<GetNodesRequest>(action));
            return;
        }
        auto root = cloud().getRoot(0);
        // The action gets its own copy of the root, or null when the cache has no cloud-drive
        // root.
        action->setNode(root ? std::make_shared<MutableNodeData>(*root) : nullptr);
        logAt(kGetNodesActionSite, spdlog::level::debug,
              "[action][{}] Cloud loaded from database. Peak Memory: {} MB Current Memory: {} MB",
              getName(), getPeakMemoryUsage() >> 20, getCurrentMemoryUsage() >> 20);
        succeed(action);
    }));
}

}  // namespace velmora
