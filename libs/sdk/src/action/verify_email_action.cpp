/*
 * Announces a new user without needing a session. It requires the address and both names,
 * lower-cases the address on the action itself, then builds the VerifyEmailRequest.
 */
#include "action/verify_email_action.h"

#include "request/verify_email_request.h"

namespace velmora {

VerifyEmailAction::VerifyEmailAction(ApiManager* manager, TaskManager* taskManager,
                                     ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::VERIFY_EMAIL,
                           SessionRule::kNotRequired) {}

bool VerifyEmailAction::checkParameters(const Action& action) {
    return action->getText1() != nullptr && action->getText5() != nullptr &&
           action->getText6() != nullptr;
}

std::shared_ptr<NetworkRequest> VerifyEmailAction::makeRequest(const Action& action) {
    // The lower-casing happens before the request is built, so the request reads the lowered
    // address.
    lowerText1(*action);
    return std::make_shared<VerifyEmailRequest>(action);
}

}  // namespace velmora
