/*
 * Sends an open secret folder's new password material with its node id, accepts an error-only
 * response, and on success renames the cached root of that folder. The constructor builds the
 * message from the action data, and processFlatbuffer records only the server's error.
 * applyResults then looks the folder up in the cloud cache and stores a renamed copy
 * asynchronously. The request finishes from that store's callback, so the action's node is set
 * only after the cache has answered.
 */
#include "request/update_secret_request.h"

#include "UpdateSecretMessage_generated.h"
#include "UpdateSecretResponse_generated.h"
#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/node_change_event.h"
#include "velmora/log_site.h"

namespace velmora {

UpdateSecretRequest::UpdateSecretRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::UpdateSecret, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    // Missing key material goes out as an empty vector, so both byte fields are always written.
    const auto* auth = action.getKeyMaterial(15);
    const auto* secretKey = action.getKeyMaterial(9);
    const auto authOffset = fbb.CreateVector(auth ? *auth : std::vector<std::uint8_t>());
    const auto keyOffset = fbb.CreateVector(secretKey ? *secretKey : std::vector<std::uint8_t>());
    UpdateSecretMessageBuilder message(fbb);
    message.add_node(action.getNodeId2());
    message.add_newAuth(authOffset);
    message.add_newSecretKey(keyOffset);
    setMessage(fbb, message.Finish().Union());
}

bool UpdateSecretRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    return processErrorOnly<UpdateSecretResponse>(data);
}

void UpdateSecretRequest::applyResults(ApiManager& manager) {
    auto action = getActionData();
    // A server error skips the rename and stays on the action as the request's result.
    if (!action->getError().isSuccess()) {
        notifyFinished();
        return;
    }
    Cloud* cloud = manager.getCloud();
    auto secret = cloud->getSecretNode(action->getNodeId2());
    if (!secret) {
        // The server changed the folder, but it is not open here: nothing to rename.
        logAt("velmora::UpdateSecretRequest::applyResults", spdlog::level::err,
              "Secret folder {} is not open", action->getNodeId2());
        finishWithError(kNotFound);
        return;
    }
    // The rename works on a copy of the cached node, which updateNode then stores.
    auto renamed = std::make_shared<MutableNodeData>(*secret);
    renamed->setName(nameAsText(action->getText5String()));
    // The callback holds a shared pointer to the request, so the request lives until the cache
    // answers.
    auto self = std::static_pointer_cast<UpdateSecretRequest>(shared_from_this());
    cloud->updateNode(renamed, [self, action](std::shared_ptr<MutableNodeData> stored) {
        // A null result means the cache did not store the renamed node. The request then ends with
        // kUnknownError, although the server had already accepted the new secret.
        if (!stored) {
            self->finishWithError(kUnknownError);
            return;
        }
        action->setNode(stored);
        self->notifyFinished();
    });
}

}  // namespace velmora
