/*
 * Ends a link session in one of two ways. A local logout refuses account sessions and sends an
 * offline logout request. A logout at the service first loads the session's record, then its child
 * nodes, into the action, so the request is built from them.
 */
#include "action/logout_link_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/logout_link_request.h"
#include "request/offline_logout_request.h"

namespace velmora {

LogoutLinkAction::LogoutLinkAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener)
    : RecordSessionAction(manager, taskManager, listener, ActionType::LOGOUT_LINK) {}

void LogoutLinkAction::process(const Action& action) {
    // Number 1 equal to 2 skips the record lookup entirely, so a local logout does not need the
    // session's node to be a record.
    if (action->getNumber1() == kLocalLogout) {
        if (refuseAccount(action)) {
            return;
        }
        sendLocalRequest(action, std::make_shared<OfflineLogoutRequest>(action));
        return;
    }
    withRecord(action, [this, action](std::shared_ptr<MutableNodeData> record) {
        action->setText5(record->getName());
        action->setNode(record);
        cloud().getChildNodes(record->getId(), 0, guard().wrap([this, action](auto children) {
            action->setNodes(asNodeList(children));
            // The request is built only after the children have arrived, so the node list is
            // already set on the action.
            sendRequest(action, std::make_shared<LogoutLinkRequest>(
                                    action, getManager()->getClientId()));
        }));
    });
}

}  // namespace velmora
