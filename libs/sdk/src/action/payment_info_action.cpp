/*
 * Account request for PAYMENT_INFO that needs a logged-in session; makeRequest wraps the action in
 * a PaymentInfoRequest.
 */
#include "action/payment_info_action.h"

#include "request/payment_info_request.h"

namespace velmora {

PaymentInfoAction::PaymentInfoAction(ApiManager* manager, TaskManager* taskManager,
                                     ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::PAYMENT_INFO,
                           SessionRule::kRequired) {}

bool PaymentInfoAction::checkParameters(const Action& action) {
    // A zero value 3 names no subscription, so the action fails the parameter check.
    return action->getValue3() != 0;
}

std::shared_ptr<NetworkRequest> PaymentInfoAction::makeRequest(const Action& action) {
    return std::make_shared<PaymentInfoRequest>(action);
}

}  // namespace velmora
