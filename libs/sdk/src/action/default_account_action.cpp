/*
 * Sends one request that sets the default account; AccountRequestAction sends it with a session.
 */
#include "action/default_account_action.h"

#include "request/set_default_account_request.h"

namespace velmora {

DefaultAccountAction::DefaultAccountAction(ApiManager* manager, TaskManager* taskManager,
                                           ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::DEFAULT_ACCOUNT,
                           SessionRule::kRequired) {}

bool DefaultAccountAction::checkParameters(const Action& action) {
    // Account node id 1 must be non-zero; the request reads it from the action.
    return action->getNodeId1() != 0;
}

std::shared_ptr<NetworkRequest> DefaultAccountAction::makeRequest(const Action& action) {
    // Each run builds a fresh request from the action alone.
    return std::make_shared<SetDefaultAccountRequest>(action);
}

}  // namespace velmora
