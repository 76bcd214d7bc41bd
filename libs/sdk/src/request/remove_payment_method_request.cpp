/*
 * Sends an empty message to remove the account's payment method. processFlatbuffer defers to
 * processErrorOnly, and the inherited applyResults only finishes.
 */
#include "request/remove_payment_method_request.h"

#include "RemovePaymentMethodMessage_generated.h"
#include "RemovePaymentMethodResponse_generated.h"

namespace velmora {

RemovePaymentMethodRequest::RemovePaymentMethodRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::RemovePaymentMethod, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    // The message has no fields.
    setMessage(fbb, RemovePaymentMethodMessageBuilder(fbb).Finish().Union());
}

bool RemovePaymentMethodRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    return processErrorOnly<RemovePaymentMethodResponse>(data);
}

}  // namespace velmora
