/*
 * Sends the email address from text 1 and passes the answer's error and recovery id to
 * storeTextResult, which records them in the action.
 */
#include "request/forgot_password_request.h"

#include "ForgotPasswordMessage_generated.h"
#include "ForgotPasswordResponse_generated.h"
#include "request/text_result.h"

namespace velmora {

ForgotPasswordRequest::ForgotPasswordRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::ForgotPassword, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    const auto email = fbb.CreateString(getActionData()->getText1String());
    ForgotPasswordMessageBuilder message(fbb);
    message.add_email(email);
    setMessage(fbb, message.Finish().Union());
}

bool ForgotPasswordRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<ForgotPasswordResponse>(data);
    // The bytes always count as handled; success or failure is carried by the error passed along.
    storeTextResult(*getActionData(), response->error(), response->recoveryId());
    return true;
}

}  // namespace velmora
