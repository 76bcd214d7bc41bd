/*
 * Sends an empty message and, on success, converts every coupon in the answer with readCoupon into
 * a list stored in the action.
 */
#include "request/get_coupons_request.h"

#include "GetCouponsMessage_generated.h"
#include "GetCouponsResponse_generated.h"
#include "database/mutable_coupon_info_data.h"
#include "request/billing_reading.h"

namespace velmora {

GetCouponsRequest::GetCouponsRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::GetCoupons, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    setMessage(fbb, GetCouponsMessageBuilder(fbb).Finish().Union());
}

bool GetCouponsRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<GetCouponsResponse>(data);
    // On error no list is stored in the action.
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    // A successful answer without a coupons vector still stores an empty list, so the action never
    // holds a missing list after success.
    auto list = std::make_shared<SharedList<CouponInfoData>>();
    if (const auto* coupons = response->coupons())
        for (const auto* coupon : *coupons) list->push_back(readCoupon(coupon));
    getActionData()->setCoupons(std::move(list));
    return true;
}

}  // namespace velmora
