#pragma once
#include "action/account_request_action.h"

namespace velmora {

// COUPONS (90): operation number 3: 0 lists the coupons, 1 creates one of type number 1 for
// plan number 2 (sent to the address in text 1 when it is not empty), 2 deletes coupon number 1.
class CouponsAction final : public AccountRequestAction {
public:
    CouponsAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    bool checkParameters(const Action& action) override;

protected:
    std::shared_ptr<NetworkRequest> makeRequest(const Action& action) override;
};

}  // namespace velmora
