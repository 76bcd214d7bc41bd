/*
 * Builds the invoicing-address message from action texts 5, 1, 3 and 7, and reads back only the
 * error.
 */
#include "request/set_invoicing_address_request.h"

#include "SetInvoicingAddressMessage_generated.h"
#include "SetInvoicingAddressResponse_generated.h"

namespace velmora {

SetInvoicingAddressRequest::SetInvoicingAddressRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::SetInvoicingAddress, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    // All strings are created before the message builder starts, because flatbuffers allows no
    // nested object while a table is being built.
    const auto name = fbb.CreateString(action.getText5String());
    const auto address = fbb.CreateString(action.getText1String());
    // Text 3 is optional: when it is null the offset stays 0 and the field is skipped. The other
    // three strings are always added.
    const auto address2 = action.getText3() != nullptr ? fbb.CreateString(action.getText3String()) : 0;
    const auto companyId = fbb.CreateString(action.getText7String());
    SetInvoicingAddressMessageBuilder message(fbb);
    message.add_companyName(name);
    message.add_companyAddress(address);
    if (!address2.IsNull()) message.add_companyAddress2(address2);
    message.add_companyID(companyId);
    setMessage(fbb, message.Finish().Union());
}

bool SetInvoicingAddressRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    return processErrorOnly<SetInvoicingAddressResponse>(data);
}

}  // namespace velmora
