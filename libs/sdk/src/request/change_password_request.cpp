/*
 * Sends the new wrapped master key and authentication value, and reads back only the error code.
 */
#include "request/change_password_request.h"

#include "ChangePasswordMessage_generated.h"
#include "ChangePasswordResponse_generated.h"
#include "request/account_reading.h"

namespace velmora {

ChangePasswordRequest::ChangePasswordRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::ChangePassword, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    // Both vectors are built before the table opens, and both fields are then added
    // unconditionally.
    const auto key = alwaysVector(fbb, action.getKeyMaterial(key_slot::kWrappedUserKey));
    const auto auth = alwaysVector(fbb, action.getKeyMaterial(key_slot::kAuthenticationKey));
    ChangePasswordMessageBuilder message(fbb);
    message.add_key(key);
    message.add_auth(auth);
    setMessage(fbb, message.Finish().Union());
}

bool ChangePasswordRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    return processErrorOnly<ChangePasswordResponse>(data);
}

}  // namespace velmora
