#pragma once
#include "action/account_request_action.h"

namespace velmora {

// GET_INVOICE (79): writes the PDF of invoice 64-bit value 3 to the file named by text 5; the
// file is replaced only after a good answer.
class GetInvoiceAction final : public AccountRequestAction {
public:
    GetInvoiceAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    bool checkParameters(const Action& action) override;

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
