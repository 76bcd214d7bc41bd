#pragma once
#include "action/account_request_action.h"

namespace velmora {

// ADD_PAYMENT_METHOD (91): a payment method of type number 1 with its data (text 3) and name
// (text 5): type 2 needs the data, type 3 the data and the name, type 4 nothing.
class AddPaymentMethodAction final : public AccountRequestAction {
public:
    AddPaymentMethodAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    bool checkParameters(const Action& action) override;

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
