/*
 * Lets a GET_INVOICE action run only with a session, and sends an invoice request built from the
 * action only after its inputs pass checkParameters.
 */
#include "action/get_invoice_action.h"

#include "request/get_invoice_request.h"

namespace velmora {

GetInvoiceAction::GetInvoiceAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::GET_INVOICE,
                           SessionRule::kRequired) {}

bool GetInvoiceAction::checkParameters(const Action& action) {
    // Both inputs are needed: a zero invoice number in value 3 or a missing file name in text 5
    // fails the check.
    return action->getValue3() != 0 && action->getText5() != nullptr;
}

std::shared_ptr<NetworkRequest> GetInvoiceAction::makeRequest(const Action& action) {
    // The request is built from the whole action, so its fields must already be set.
    return std::make_shared<GetInvoiceRequest>(action);
}

}  // namespace velmora
