/*
 * Wraps MANAGE_2FA on the account-request base with a required session. Inputs are checked only
 * for the operation's range, and the request is made from the action unchanged.
 */
#include "action/manage_2fa_action.h"

#include "request/manage_2fa_request.h"

namespace velmora {

Manage2faAction::Manage2faAction(ApiManager* manager, TaskManager* taskManager,
                                 ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::MANAGE_2FA,
                           SessionRule::kRequired) {}

bool Manage2faAction::checkParameters(const Action& action) {
    // Operation 0 or 4, for example, is refused before any request is sent.
    return action->getNumber1() >= 1 && action->getNumber1() <= 3;
}

std::shared_ptr<NetworkRequest> Manage2faAction::makeRequest(const Action& action) {
    return std::make_shared<Manage2faRequest>(action);
}

}  // namespace velmora
