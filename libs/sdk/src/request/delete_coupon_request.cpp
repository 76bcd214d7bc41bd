/*
 * Sends the coupon id from number 1 to the server and has the shared error-only reader interpret
 * the answer.
 */
#include "request/delete_coupon_request.h"

#include "DeleteCouponMessage_generated.h"
#include "DeleteCouponResponse_generated.h"

namespace velmora {

DeleteCouponRequest::DeleteCouponRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::DeleteCoupon, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    DeleteCouponMessageBuilder message(fbb);
    // The id is the action's number 1, read once at construction; changing number 1 afterwards
    // does not change the message.
    message.add_id(getActionData()->getNumber1());
    setMessage(fbb, message.Finish().Union());
}

bool DeleteCouponRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    return processErrorOnly<DeleteCouponResponse>(data);
}

}  // namespace velmora
