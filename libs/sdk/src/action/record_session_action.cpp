/*
 * Guards for actions that work only in a link session. refuseAccount ends the action when the
 * manager holds an account session, and withRecord runs that check first, then passes the link
 * node to the continuation only when that node is a record.
 */
#include "action/record_session_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"

namespace velmora {

RecordSessionAction::RecordSessionAction(ApiManager* manager, TaskManager* taskManager,
                                         ActionListener* listener, ActionType type)
    : CloudNodeAction(manager, taskManager, listener, type) {}

bool RecordSessionAction::refuseAccount(const Action& action) {
    if (getManager()->getSessionKind() != ApiManager::SessionKind::kAccount) {
        return false;
    }
    fail(action, kForbidden);
    return true;
}

void RecordSessionAction::withRecord(const Action& action,
                                     std::function<void(std::shared_ptr<MutableNodeData>)> next) {
    if (refuseAccount(action)) {
        return;
    }
    auto record = cloud().getLinkNode();
    // A missing link node and a link node of another type both end with kNotFound.
    if (!record || record->getType() != kNodeRecord) {
        fail(action, kNotFound);
        return;
    }
    next(std::move(record));
}

}  // namespace velmora
