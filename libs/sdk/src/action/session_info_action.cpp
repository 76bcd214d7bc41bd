/*
 * Declares SESSION_INFO as an account request that needs a logged-in session and adds no parameter
 * check; makeRequest wraps the action in a SessionInfoRequest.
 */
#include "action/session_info_action.h"

#include "request/session_info_request.h"

namespace velmora {

SessionInfoAction::SessionInfoAction(ApiManager* manager, TaskManager* taskManager,
                                     ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::SESSION_INFO,
                           SessionRule::kRequired) {}

std::shared_ptr<NetworkRequest> SessionInfoAction::makeRequest(const Action& action) {
    return std::make_shared<SessionInfoRequest>(action);
}

}  // namespace velmora
