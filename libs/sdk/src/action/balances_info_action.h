/*
 * Declares the action that fetches the account's balances. Its own work is limited to building the
 * network request.
 */
#pragma once
#include "action/account_request_action.h"

namespace velmora {

// BALANCES_INFO (89): the account's balances.
class BalancesInfoAction final : public AccountRequestAction {
public:
    BalancesInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
