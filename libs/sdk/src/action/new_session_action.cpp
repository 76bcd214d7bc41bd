/*
 * Declares NEW_SESSION as an account request that needs a logged-in session; its only work of its
 * own is makeRequest, which wraps the action in a NewSessionRequest.
 */
#include "action/new_session_action.h"

#include "request/new_session_request.h"

namespace velmora {

NewSessionAction::NewSessionAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::NEW_SESSION,
                           SessionRule::kRequired) {}

std::shared_ptr<NetworkRequest> NewSessionAction::makeRequest(const Action& action) {
    return std::make_shared<NewSessionRequest>(action);
}

}  // namespace velmora
