/*
 * Sends a join link's email and public handle. It stores the account id, the protected access key
 * and any registration id from the answer, then decrypts the access key with the link key.
 * processFlatbuffer must run first, because applyResults reads the key material that it wrote.
 * Decryption completes in a callback, which finishes the request.
 */
#include "request/check_join_link_request.h"

#include "CheckJoinLinkMessage_generated.h"
#include "CheckJoinLinkResponse_generated.h"
#include "api/api_manager.h"
#include "cloud/key_wipe.h"
#include "crypto/crypto_manager.h"
#include "crypto/cryptopp_base64.h"
#include "request/account_reading.h"

namespace velmora {

CheckJoinLinkRequest::CheckJoinLinkRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::CheckJoinLink, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    const auto email = action.getText1() != nullptr ? fbb.CreateString(action.getText1String()) : 0;
    // An absent email or handle leaves its field out of the message.
    const auto handle = optionalVector(fbb, action.getKeyMaterial(key_slot::kPublicHandle));
    CheckJoinLinkMessageBuilder message(fbb);
    if (!email.IsNull()) message.add_email(email);
    if (!handle.IsNull()) message.add_pubhandle(handle);
    setMessage(fbb, message.Finish().Union());
}

bool CheckJoinLinkRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<CheckJoinLinkResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    auto& action = *getActionData();
    // The account id is stored as read, and it is 0 when the answer omits it.
    action.setNodeId1(response->account());
    if (response->access() != nullptr) action.setKeyMaterial(key_slot::kWrappedAccountKey, bytesOf(response->access()));
    if (response->registrationId() != nullptr) action.setText3(response->registrationId()->string_view());
    return true;
}

void CheckJoinLinkRequest::applyResults(ApiManager& manager) {
    auto action = getActionData();
    // A stored error skips decryption; the request just finishes.
    if (!action->getError().isSuccess()) {
        notifyFinished();
        return;
    }
    // The callback holds the request so that it stays alive until decryption reports back.
    auto self = shared_from_this();
    manager.getCryptoManager()->decryptKey(
        action->getKeyMaterial(key_slot::kWrappedAccountKey), action->getKeyMaterial(key_slot::kKey),
        [self, action](std::unique_ptr<CryptoBytes> accessKey) {
            // A null key means decryption failed. The request ends with kCryptographicError and
            // text 4 stays unset.
            if (accessKey == nullptr) return self->finishWithError(kCryptographicError);
            action->setText4(CryptoppBase64().encodeUrlSafeText(accessKey->data(), accessKey->size()));
            // The clear access key is handed to wipeKey once it has been encoded, before the
            // request finishes.
            wipeKey(accessKey);
            self->notifyFinished();
        });
}

}  // namespace velmora
