/*
 * Account request for REVOKE_ACCOUNT_ACCESS that needs a logged-in session and adds no parameter
 * check, since a user id of 0 is valid; makeRequest wraps the action in a
 * RevokeAccountAccessRequest.
 */
#include "action/revoke_account_access_action.h"

#include "request/revoke_account_access_request.h"

namespace velmora {

RevokeAccountAccessAction::RevokeAccountAccessAction(ApiManager* manager, TaskManager* taskManager,
                                                     ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::REVOKE_ACCOUNT_ACCESS,
                           SessionRule::kRequired) {}

std::shared_ptr<NetworkRequest> RevokeAccountAccessAction::makeRequest(const Action& action) {
    return std::make_shared<RevokeAccountAccessRequest>(action);
}

}  // namespace velmora
