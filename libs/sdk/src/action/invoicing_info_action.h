#pragma once
#include "action/account_request_action.h"

namespace velmora {

// INVOICING_INFO (78): the account's invoicing information and invoices.
class InvoicingInfoAction final : public AccountRequestAction {
public:
    InvoicingInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
