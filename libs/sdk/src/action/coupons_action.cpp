/*
 * Maps operation number 3 to one of three coupon requests that AccountRequestAction sends with a
 * session. checkParameters admits only operations 0 to 2, and makeRequest builds the request for
 * the one chosen.
 */
#include "action/coupons_action.h"

#include "request/create_coupon_request.h"
#include "request/delete_coupon_request.h"
#include "request/get_coupons_request.h"

namespace velmora {

CouponsAction::CouponsAction(ApiManager* manager, TaskManager* taskManager,
                             ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::COUPONS,
                           SessionRule::kRequired) {}

bool CouponsAction::checkParameters(const Action& action) {
    // Operation 0 needs nothing more; operations 1 and 2 also need a non-zero number 1, so for
    // example operation 2 with coupon 0 fails, and any other operation, such as 3, fails the
    // check.
    return action->getNumber3() == 0 ||
           ((action->getNumber3() == 1 || action->getNumber3() == 2) && action->getNumber1() != 0);
}

std::shared_ptr<NetworkRequest> CouponsAction::makeRequest(const Action& action) {
    switch (action->getNumber3()) {
        case 0:
            return std::make_shared<GetCouponsRequest>(action);
        case 1:
            // An empty address is no address: the coupon is then not sent anywhere.
            if (action->getText1() != nullptr && *action->getText1() == '\0')
                action->clearText(1);
            return std::make_shared<CreateCouponRequest>(action);
        case 2:
            return std::make_shared<DeleteCouponRequest>(action);
        default:
            return nullptr;
    }
}

}  // namespace velmora
