/*
 * Account request for SET_INVOICING_ADDRESS that needs a logged-in session; makeRequest wraps the
 * action in a SetInvoicingAddressRequest.
 */
#include "action/set_invoicing_address_action.h"

#include "request/set_invoicing_address_request.h"

namespace velmora {

SetInvoicingAddressAction::SetInvoicingAddressAction(ApiManager* manager, TaskManager* taskManager,
                                                     ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::SET_INVOICING_ADDRESS,
                           SessionRule::kRequired) {}

bool SetInvoicingAddressAction::checkParameters(const Action& action) {
    // Texts 5, 1 and 7 must all be present: any null one fails the check, while empty strings
    // pass.
    return action->getText5() != nullptr && action->getText1() != nullptr &&
           action->getText7() != nullptr;
}

std::shared_ptr<NetworkRequest> SetInvoicingAddressAction::makeRequest(const Action& action) {
    return std::make_shared<SetInvoicingAddressRequest>(action);
}

}  // namespace velmora
