/*
 * Requests a public handle for a node and turns it into a share link. processFlatbuffer stores the
 * handle in text 3 as URL-safe Base64. applyResults passes the action's node type and key, that
 * handle and the deployment's web address to shareLink, then stores the link in text 7 or sets
 * kUnknownError.
 */
#include "request/create_link_request.h"

#include "CreateLinkMessage_generated.h"
#include "CreateLinkResponse_generated.h"
#include "config/deployment_settings.h"
#include "crypto/cryptopp_base64.h"
#include "velmora/node_data.h"

namespace velmora {
CreateLinkRequest::CreateLinkRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::CreateLink, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    CreateLinkMessageBuilder message(fbb);
    // Only the node id is sent.
    message.add_node(getActionData()->getNodeId2());
    setMessage(fbb, message.Finish().Union());
}

bool CreateLinkRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<CreateLinkResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    std::string handle;
    // A success answer without a handle stores an empty text 3, and the link then has an empty
    // handle.
    if (const auto* pubhandle = response->pubhandle())
        handle = CryptoppBase64().encodeUrlSafeText(pubhandle->data(), pubhandle->size());
    getActionData()->setText3(handle);
    return true;
}

void CreateLinkRequest::applyResults(ApiManager&) {
    auto& action = *getActionData();
    if (!action.getError().isSuccess()) {
        notifyFinished();
        return;
    }
    const auto node = action.getNode();
    // When the action has no node there is no link, which also gives kUnknownError.
    const auto link = node ? shareLink(deploymentSettings().webUrl, node->getType(), action.getText3String(),
                                       node->getKeyBase64())
                           : std::nullopt;
    if (link)
        action.setText7(*link);
    else
        action.setError(kUnknownError);
    notifyFinished();
}

std::optional<std::string> CreateLinkRequest::shareLink(std::string_view webUrl, int nodeType,
                                                        std::string_view handle, std::string_view keyBase64) {
    const std::string base(webUrl);
    // For example, handle "h" and key "k" on web address W give W/file/h#k for a file and
    // W/folder/h#k for a folder.
    const std::string keyed = std::string(handle) + "#" + std::string(keyBase64);
    switch (nodeType) {
        case kNodeFile: return base + "/file/" + keyed;
        case kNodeInbox: return base + "/inbox/" + keyed;
        // Electronic registers use the inbox path with the handle only; the key is not put into
        // the link.
        case kNodeElectronicRegister: return base + "/inbox/" + std::string(handle);
        // The folder form belongs to link roots; plain folders share as folders too, rather
        // than failing with no link at all.
        case kNodeFolder:
        case kNodeLinkRoot: return base + "/folder/" + keyed;
        // Any other node type gives no link.
        default: return std::nullopt;
    }
}

}  // namespace velmora
