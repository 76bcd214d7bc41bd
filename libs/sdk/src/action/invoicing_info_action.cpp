/*
 * Supplies the request for INVOICING_INFO: the constructor registers the action type with a
 * required session, and makeRequest builds an InvoicingInfoRequest from the action.
 */
#include "action/invoicing_info_action.h"

#include "request/invoicing_info_request.h"

namespace velmora {

InvoicingInfoAction::InvoicingInfoAction(ApiManager* manager, TaskManager* taskManager,
                                         ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::INVOICING_INFO,
                           SessionRule::kRequired) {}

std::shared_ptr<NetworkRequest> InvoicingInfoAction::makeRequest(const Action& action) {
    return std::make_shared<InvoicingInfoRequest>(action);
}

}  // namespace velmora
