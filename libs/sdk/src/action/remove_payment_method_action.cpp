/*
 * Account request for REMOVE_PAYMENT_METHOD that needs a logged-in session and adds no parameter
 * check; makeRequest wraps the action in a RemovePaymentMethodRequest.
 */
#include "action/remove_payment_method_action.h"

#include "request/remove_payment_method_request.h"

namespace velmora {

RemovePaymentMethodAction::RemovePaymentMethodAction(ApiManager* manager, TaskManager* taskManager,
                                                     ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::REMOVE_PAYMENT_METHOD,
                           SessionRule::kRequired) {}

std::shared_ptr<NetworkRequest> RemovePaymentMethodAction::makeRequest(const Action& action) {
    return std::make_shared<RemovePaymentMethodRequest>(action);
}

}  // namespace velmora
