/*
 * Requests a coupon of a given type and plan, optionally for an email. readCoupon turns the
 * returned coupon into a record that is stored on the action.
 */
#include "request/create_coupon_request.h"

#include "GenerateCouponMessage_generated.h"
#include "GenerateCouponResponse_generated.h"
#include "database/mutable_coupon_info_data.h"
#include "request/billing_reading.h"

namespace velmora {

CreateCouponRequest::CreateCouponRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::CreateCoupon, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    const auto email = action.getText1() != nullptr ? fbb.CreateString(action.getText1String()) : 0;
    GenerateCouponMessageBuilder message(fbb);
    // The type and the plan are always sent; only the email is optional.
    message.add_type(action.getNumber1());
    if (!email.IsNull()) message.add_email(email);
    message.add_plan(action.getNumber2());
    setMessage(fbb, message.Finish().Union());
}

bool CreateCouponRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<GenerateCouponResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    // A success answer without a coupon table still stores a coupon, with every field at its
    // default.
    getActionData()->setCoupon(readCoupon(response->coupon()));
    return true;
}

}  // namespace velmora
