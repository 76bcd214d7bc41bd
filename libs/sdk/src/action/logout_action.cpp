/*
 * Builds the LOGOUT action on the account-request base with a required session; making the logout
 * request from the action is its only step of its own.
 */
#include "action/logout_action.h"

#include "request/logout_request.h"

namespace velmora {

LogoutAction::LogoutAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::LOGOUT,
                           SessionRule::kRequired) {}

std::shared_ptr<NetworkRequest> LogoutAction::makeRequest(const Action& action) {
    return std::make_shared<LogoutRequest>(action);
}

}  // namespace velmora
