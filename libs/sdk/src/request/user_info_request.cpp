/*
 * Looks a user up by number or by e-mail address and copies the answer into the action. The
 * constructor sends one key: a nonzero number 3 wins, otherwise text 1 if it is set, otherwise
 * neither field. processFlatbuffer stores the server's error. On success it fills the user record,
 * ids, private key and permissions only when the response carries a handle, and it stores the
 * public key in every successful case.
 */
#include "request/user_info_request.h"

#include "UserInfoMessage_generated.h"
#include "UserInfoResponse_generated.h"
#include "database/mutable_user_info_data.h"
#include "request/account_reading.h"

namespace velmora {

UserInfoRequest::UserInfoRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::UserInfo, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    const bool byNumber = action.getNumber3() != 0;
    const auto email = !byNumber && action.getText1() != nullptr ? fbb.CreateString(action.getText1String()) : 0;
    UserInfoMessageBuilder message(fbb);
    if (byNumber) {
        // The signed number is carried over bit for bit, so -1 goes out as 18446744073709551615.
        message.add_user(static_cast<std::uint64_t>(static_cast<std::int64_t>(action.getNumber3())));
    } else if (!email.IsNull()) {
        message.add_email(email);
    }
    setMessage(fbb, message.Finish().Union());
}

bool UserInfoRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<UserInfoResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    auto& action = *getActionData();
    // The presence of the handle field, not its value, decides whether a full user record came
    // back.
    if (reinterpret_cast<const flatbuffers::Table*>(response)->CheckField(UserInfoResponse::VT_HANDLE)) {
        auto user = std::make_shared<MutableUserInfoData>();
        user->setId(response->handle());
        user->setCtime(response->creationTime());
        user->setMultiFactorAuth(response->multiFactorAuth() != 0);
        if (response->email() != nullptr) user->setEmail(response->email()->string_view());
        if (response->firstName() != nullptr) user->setFirstName(response->firstName()->string_view());
        if (response->lastName() != nullptr) user->setLastName(response->lastName()->string_view());
        action.setUserInfo(user);
        action.setUserId(response->handle());
        action.setNodeId1(response->mainAccount());
        action.setKeyMaterial(key_slot::kPlainUserPrivateKey, bytesOf(response->privateKey()));
        action.setPermissions(readPermissions(response->permissions()));
    }
    // This is outside the check, so a response without a handle still yields the public key.
    action.setKeyMaterial(key_slot::kUserPublicKey, bytesOf(response->publicKey()));
    return true;
}

}  // namespace velmora
