/*
 * Sends a new user's e-mail address, first name and last name (texts 1, 5 and 6). It passes the
 * response's error and registration id to storeTextResult, which records them on the action.
 */
#include "request/verify_email_request.h"

#include "VerifyEmailMessage_generated.h"
#include "VerifyEmailResponse_generated.h"
#include "request/text_result.h"

namespace velmora {

VerifyEmailRequest::VerifyEmailRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::VerifyEmail, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    // All three strings are always created, so each field is present on the wire even when empty.
    const auto email = fbb.CreateString(action.getText1String());
    const auto firstName = fbb.CreateString(action.getText5String());
    const auto lastName = fbb.CreateString(action.getText6String());
    VerifyEmailMessageBuilder message(fbb);
    message.add_email(email);
    message.add_firstName(firstName);
    message.add_lastName(lastName);
    setMessage(fbb, message.Finish().Union());
}

bool VerifyEmailRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<VerifyEmailResponse>(data);
    storeTextResult(*getActionData(), response->error(), response->registrationId());
    return true;
}

}  // namespace velmora
