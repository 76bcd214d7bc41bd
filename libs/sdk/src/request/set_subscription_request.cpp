/*
 * Sends the plan id held in number 1 and reads only the error from the answer.
 */
#include "request/set_subscription_request.h"

#include "SetSubscriptionMessage_generated.h"
#include "SetSubscriptionResponse_generated.h"

namespace velmora {

SetSubscriptionRequest::SetSubscriptionRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::SetSubscription, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    SetSubscriptionMessageBuilder message(fbb);
    // The id is added with no zero check, unlike the optional fields of the other requests.
    message.add_id(getActionData()->getNumber1());
    setMessage(fbb, message.Finish().Union());
}

bool SetSubscriptionRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    return processErrorOnly<SetSubscriptionResponse>(data);
}

}  // namespace velmora
