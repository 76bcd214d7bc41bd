/*
 * Declares the REMOVE_PAYMENT_METHOD processor: a constructor that fixes its type and session
 * rule, and the request factory.
 */
#pragma once
#include "action/account_request_action.h"

namespace velmora {

// REMOVE_PAYMENT_METHOD (76): removes the account's payment method.
class RemovePaymentMethodAction final : public AccountRequestAction {
public:
    RemovePaymentMethodAction(ApiManager* manager, TaskManager* taskManager,
                              ActionListener* listener);

protected:
    // Overrides the base's factory for the request to send.
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
