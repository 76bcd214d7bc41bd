/*
 * Looks up a node by its fingerprint (key material 16) and size (number 8). On a successful answer
 * it adds the returned encrypted nodes to the cache and sets the action's node to the last node
 * added. responseError_ keeps the server's error apart from the local check. A first node that is
 * not a root marks the action with kUnknownError, yet applyResults still adds the nodes, because
 * only a server error stops it.
 */
#include "request/get_node_by_fingerprint_request.h"

#include "GetNodeByFingerprintMessage_generated.h"
#include "GetNodeByFingerprintResponse_generated.h"
#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/encrypted_node_data.h"
#include "velmora/log_site.h"

namespace velmora {

GetNodeByFingerprintRequest::GetNodeByFingerprintRequest(
    std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::GetNodeByFingerprint, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    const auto* fingerprint = action.getKeyMaterial(16);
    // With no fingerprint stored, an empty vector is sent rather than no field.
    const auto fingerprintOffset =
        fbb.CreateVector(fingerprint ? *fingerprint : std::vector<std::uint8_t>());
    GetNodeByFingerprintMessageBuilder message(fbb);
    message.add_fingerprint(fingerprintOffset);
    message.add_size(static_cast<std::uint64_t>(action.getNumber8()));
    setMessage(fbb, message.Finish().Union());
}

bool GetNodeByFingerprintRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<GetNodeByFingerprintResponse>(data);
    responseError_ = response->error();
    if (responseError_ != kSuccess) {
        storeError(responseError_);
        return true;
    }
    logAt("velmora::GetNodeByFingerprintRequest::processFlatbuffer", spdlog::level::debug,
          "Received {} nodes", response->nodes() ? response->nodes()->size() : 0);
    nodes_ = getEncryptedNodes(response->nodes());
    // The list must start with a root node. An empty or non-root list sets kUnknownError on the
    // action while responseError_ stays success.
    if (nodes_->empty() || !nodes_->front()->isRoot()) {
        getActionData()->setError(kUnknownError);
    }
    return true;
}

void GetNodeByFingerprintRequest::applyResults(ApiManager& manager) {
    // Only the server's own error skips the cache; the local root check does not.
    if (responseError_ != kSuccess) {
        notifyFinished();
        return;
    }
    auto self = std::static_pointer_cast<GetNodeByFingerprintRequest>(shared_from_this());
    manager.getCloud()->addNodes(nodes_, [self](auto added) {
        // A missing or empty result from addNodes is treated as a decryption failure and reported
        // as kCryptographicError.
        if (added && !added->empty()) {
            // The last node added becomes the action's node.
            self->getActionData()->setNode(added->back());
        } else {
            logAt("velmora::GetNodeByFingerprintRequest::applyResults", spdlog::level::err,
                  "Unexpected error decrypting nodes");
            self->getActionData()->setError(kCryptographicError);
        }
        self->notifyFinished();
    });
}

}  // namespace velmora
