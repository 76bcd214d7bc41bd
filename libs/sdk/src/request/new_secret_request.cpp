/*
 * Sends a new secret folder (key material from the action, plus an optional encrypted root), reads
 * back its file system and root node, then puts both into the cache in two chained steps.
 * processFlatbuffer only keeps the two answer tables in members. applyResults adds the file system
 * first, and only once that has succeeded does it name and add the root. Every path of
 * applyResults finishes the request.
 */
#include "request/new_secret_request.h"

#include "NewSecretMessage_generated.h"
#include "NewSecretResponse_generated.h"
#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/encrypted_node_data.h"
#include "database/filesystem_data.h"
#include "request/node_change_event.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
constexpr const char* kNewSecretRequestSite = "velmora::NewSecretRequest::applyResults";

// A missing slot becomes an empty vector, not an absent field.
flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> keyMaterial(
    flatbuffers::FlatBufferBuilder& fbb, const MutableActionData& action, int slot) {
    const auto* bytes = action.getKeyMaterial(slot);
    return fbb.CreateVector(bytes ? *bytes : std::vector<std::uint8_t>());
}
}  // namespace

NewSecretRequest::NewSecretRequest(std::shared_ptr<MutableActionData> actionData,
                                   std::shared_ptr<EncryptedNodeData> root)
    : NetworkRequest(RequestKind::NewSecret, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    const auto auth = keyMaterial(fbb, action, 15);
    const auto secretKey = keyMaterial(fbb, action, 9);
    // Flatbuffers needs nested objects built before the table builder starts, so the node is made
    // here and only added below when a root exists; 0 means no node.
    const auto node = root ? createNodeMessage(fbb, *root) : 0;
    NewSecretMessageBuilder message(fbb);
    message.add_auth(auth);
    message.add_secretKey(secretKey);
    if (root)
        message.add_node(node);
    setMessage(fbb, message.Finish().Union());
}

bool NewSecretRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<NewSecretResponse>(data);
    // The error is stored but the response still counts as accepted, so applyResults sees the
    // error and finishes without touching the cache.
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    if (response->filesystem() == nullptr || response->node() == nullptr) {
        // Nothing to apply: the folder cannot be opened without both.
        logAt("velmora::NewSecretRequest::processFlatbuffer", spdlog::level::err,
              "Secret folder answer without its file system or root node");
        // The response itself is usable, so the missing parts are reported as kUnknownError
        // through the action, not by returning false.
        getActionData()->setError(kUnknownError);
        return true;
    }
    filesystem_ = getFilesystem(*response->filesystem());
    root_ = getEncryptedNode(*response->node());
    return true;
}

void NewSecretRequest::applyResults(ApiManager& manager) {
    auto action = getActionData();
    if (!action->getError().isSuccess()) {
        notifyFinished();
        return;
    }
    // Both callbacks capture self, so the request stays alive until the asynchronous cache steps
    // have called back.
    auto self = std::static_pointer_cast<NewSecretRequest>(shared_from_this());
    Cloud* cloud = manager.getCloud();
    // A missing slot 14 is passed as an empty key rather than skipping the call.
    const auto* key = action->getKeyMaterial(14);
    cloud->addSecretFilesystem(
        filesystem_, key ? *key : std::vector<std::uint8_t>(), [self, cloud, action](bool added) {
            if (!added) {
                logAt(kNewSecretRequestSite, spdlog::level::err,
                      "Unexpected error decrypting filesystem");
                self->finishWithError(kCryptographicError);
                return;
            }
            // The name is cut at its first NUL before the root enters the cache.
            self->root_->setName(nameAsText(action->getText5String()));
            cloud->addNode(self->root_, [self, action](std::shared_ptr<MutableNodeData> node) {
                if (!node) {
                    logAt(kNewSecretRequestSite, spdlog::level::err,
                          "Unexpected error decrypting nodes");
                    self->finishWithError(kCryptographicError);
                    return;
                }
                // The action gets the node the cache returned, not root_.
                action->setNode(node);
                self->notifyFinished();
            });
        });
}

}  // namespace velmora
