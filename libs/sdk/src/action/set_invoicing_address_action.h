#pragma once
#include "action/account_request_action.h"

namespace velmora {

// SET_INVOICING_ADDRESS (77): company name (text 5), address (text 1), optional second line
// (text 3) and company id (text 7).
class SetInvoicingAddressAction final : public AccountRequestAction {
public:
    SetInvoicingAddressAction(ApiManager* manager, TaskManager* taskManager,
                              ActionListener* listener);
    bool checkParameters(const Action& action) override;

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
