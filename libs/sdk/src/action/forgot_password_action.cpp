/*
 * Builds the password-recovery request for an account action that needs no session. The address in
 * text 1 is lower-cased in the action before the request is built from it.
 */
#include "action/forgot_password_action.h"

#include "request/forgot_password_request.h"

namespace velmora {

ForgotPasswordAction::ForgotPasswordAction(ApiManager* manager, TaskManager* taskManager,
                                           ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::FORGOT_PASSWORD,
                           SessionRule::kNotRequired) {}

bool ForgotPasswordAction::checkParameters(const Action& action) {
    return action->getText1() != nullptr;
}

std::shared_ptr<NetworkRequest> ForgotPasswordAction::makeRequest(const Action& action) {
    lowerText1(*action);
    return std::make_shared<ForgotPasswordRequest>(action);
}

}  // namespace velmora
