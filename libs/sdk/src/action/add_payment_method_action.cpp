/*
 * Adds a payment method through one account request that needs a session; the checks only decide
 * which texts the chosen type must carry.
 */
#include "action/add_payment_method_action.h"

#include "request/add_payment_method_request.h"

namespace velmora {

AddPaymentMethodAction::AddPaymentMethodAction(ApiManager* manager, TaskManager* taskManager,
                                               ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::ADD_PAYMENT_METHOD,
                           SessionRule::kRequired) {}

bool AddPaymentMethodAction::checkParameters(const Action& action) {
    // A number 1 of 3 with text 3 but no text 5 fails; 4 passes with no texts; any other number,
    // such as 1, fails.
    return (action->getNumber1() == 2 && action->getText3() != nullptr) ||
           (action->getNumber1() == 3 && action->getText3() != nullptr &&
            action->getText5() != nullptr) ||
           action->getNumber1() == 4;
}

std::shared_ptr<NetworkRequest> AddPaymentMethodAction::makeRequest(const Action& action) {
    return std::make_shared<AddPaymentMethodRequest>(action);
}

}  // namespace velmora
