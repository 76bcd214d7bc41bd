/*
 * Sends the invited email and the protected access key, and keeps the public handle from the
 * answer. applyResults then builds the join link from the deployment's web address, the handle and
 * the clear link key. The link is made only on success, but the request finishes in every case.
 */
#include "request/create_join_link_request.h"

#include "CreateJoinLinkMessage_generated.h"
#include "CreateJoinLinkResponse_generated.h"
#include "config/deployment_settings.h"
#include "crypto/cryptopp_base64.h"
#include "request/account_reading.h"

namespace velmora {

CreateJoinLinkRequest::CreateJoinLinkRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::CreateJoinLink, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    const auto email = action.getText1() != nullptr ? fbb.CreateString(action.getText1String()) : 0;
    // A missing access key leaves its field out, just as a null email does.
    const auto access = optionalVector(fbb, action.getKeyMaterial(key_slot::kWrappedAccountKey));
    CreateJoinLinkMessageBuilder message(fbb);
    if (!email.IsNull()) message.add_email(email);
    if (!access.IsNull()) message.add_access(access);
    setMessage(fbb, message.Finish().Union());
}

bool CreateJoinLinkRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<CreateJoinLinkResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    // A success answer without a handle leaves the slot unset, and the link is then built with an
    // empty handle.
    if (response->pubhandle() != nullptr)
        getActionData()->setKeyMaterial(key_slot::kPublicHandle, bytesOf(response->pubhandle()));
    return true;
}

void CreateJoinLinkRequest::applyResults(ApiManager&) {
    auto& action = *getActionData();
    if (action.getError().isSuccess()) {
        const auto* handle = action.getKeyMaterial(key_slot::kPublicHandle);
        const auto* key = action.getKeyMaterial(key_slot::kKey);
        // Missing slots are replaced with empty vectors, so a link is produced even when the
        // handle or the key is absent.
        action.setText7(joinLink(deploymentSettings().webUrl, handle ? *handle : std::vector<std::uint8_t>(),
                                 key ? *key : std::vector<std::uint8_t>()));
    }
    notifyFinished();
}

std::string CreateJoinLinkRequest::joinLink(std::string_view webUrl, const std::vector<std::uint8_t>& handle,
                                            const std::vector<std::uint8_t>& linkKey) {
    // The handle and the key are encoded separately. The '#' places the key in the URL fragment,
    // after the handle path.
    CryptoppBase64 base64;
    return std::string(webUrl) + "/join/" + base64.encodeUrlSafeText(handle.data(), handle.size()) + "#" +
           base64.encodeUrlSafeText(linkKey.data(), linkKey.size());
}

}  // namespace velmora
