#pragma once
#include "action/account_request_action.h"

namespace velmora {

// PAYMENT_INFO (75): what a payment for subscription 64-bit value 3 needs (payment information).
class PaymentInfoAction final : public AccountRequestAction {
public:
    PaymentInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    bool checkParameters(const Action& action) override;

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
