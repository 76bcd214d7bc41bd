#pragma once
#include "action/account_request_action.h"

namespace velmora {

// SUBSCRIPTION_OPTIONS (74): number 1 = 0 lists the subscription options for the features in
// number 2 (also before a login); any other number 1 selects that subscription for the account.
class SubscriptionOptionsAction final : public AccountRequestAction {
public:
    SubscriptionOptionsAction(ApiManager* manager, TaskManager* taskManager,
                              ActionListener* listener);
    bool requiresSession(const Action& action) override;

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
