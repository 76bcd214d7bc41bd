/*
 * Sends a payment method's type, provider data and name, and reads back only the error code.
 */
#include "request/add_payment_method_request.h"

#include "AddPaymentMethodMessage_generated.h"
#include "AddPaymentMethodResponse_generated.h"

namespace velmora {

AddPaymentMethodRequest::AddPaymentMethodRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::AddPaymentMethod, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    // A null text gives a null offset, and that field is then left out of the message rather than
    // sent empty. Both strings are created before the table builder opens, as FlatBuffers
    // requires.
    const auto data = action.getText3() != nullptr ? fbb.CreateString(action.getText3String()) : 0;
    const auto name = action.getText5() != nullptr ? fbb.CreateString(action.getText5String()) : 0;
    AddPaymentMethodMessageBuilder message(fbb);
    // The type is always added, whatever value number 1 holds.
    message.add_type(action.getNumber1());
    if (!data.IsNull()) message.add_data(data);
    if (!name.IsNull()) message.add_name(name);
    setMessage(fbb, message.Finish().Union());
}

bool AddPaymentMethodRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    return processErrorOnly<AddPaymentMethodResponse>(data);
}

}  // namespace velmora
