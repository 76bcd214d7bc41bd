/*
 * Sends the address in the action's text 1 as the email of an AddContactMessage; the answer
 * carries only an error, which processErrorOnly reads.
 */
#include "request/add_contact_request.h"

#include "AddContactMessage_generated.h"
#include "AddContactResponse_generated.h"

namespace velmora {

AddContactRequest::AddContactRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::AddContact, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    // The string is built before the message builder starts, since a flatbuffer table cannot hold
    // nested creations while it is open.
    const auto email = fbb.CreateString(getActionData()->getText1String());
    AddContactMessageBuilder message(fbb);
    message.add_email(email);
    setMessage(fbb, message.Finish().Union());
}

bool AddContactRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    return processErrorOnly<AddContactResponse>(data);
}

}  // namespace velmora
