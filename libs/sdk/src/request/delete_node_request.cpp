/*
 * Asks the server to delete a node and, on success or kNotFound, removes that node from the local
 * cache. The constructor builds the message from the action: client id, node id 2, the mode as the
 * file system, and the optional child key in key slot 3. processFlatbuffer takes the node id from
 * the answer, which is the only source of the id for a replayed request. applyResults then looks
 * up the cached node, stops any active backup on it, and either closes the secret folder or
 * removes the node. The change event is published only from the cache operation's callback, and
 * every step runs under whileManagerLives.
 */
#include "request/delete_node_request.h"

#include "DeleteNodeMessage_generated.h"
#include "DeleteNodeResponse_generated.h"
#include "api/api_manager.h"
#include "backup/backup_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/node_change_event.h"
#include "velmora/log_site.h"

namespace velmora {

// Used for replay: nodeId_ stays 0 until processFlatbuffer reads it from the answer.
DeleteNodeRequest::DeleteNodeRequest() : NodeChangeRequest(RequestKind::DeleteNode, nullptr) {}

DeleteNodeRequest::DeleteNodeRequest(std::shared_ptr<MutableActionData> actionData,
                                     std::uint64_t clientId)
    : NodeChangeRequest(RequestKind::DeleteNode, std::move(actionData)) {
    const auto& action = *getActionData();
    nodeId_ = action.getNodeId2();
    flatbuffers::FlatBufferBuilder fbb;
    const auto* childKey = action.getKeyMaterial(3);
    // The vector is created before DeleteNodeMessageBuilder starts, because a flatbuffer table
    // cannot be open while a vector is built; without a child key the field is left out.
    const auto childKeyOffset = childKey ? fbb.CreateVector(*childKey) : 0;
    DeleteNodeMessageBuilder message(fbb);
    message.add_clientId(clientId);
    message.add_node(action.getNodeId2());
    message.add_filesystem(static_cast<std::uint64_t>(action.getMode()));
    if (childKey)
        message.add_childkey(childKeyOffset);
    setMessage(fbb, message.Finish().Union());
}

bool DeleteNodeRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<DeleteNodeResponse>(data);
    // When acceptError rejects the error the node id is not read, but the bytes still count as
    // handled.
    if (!acceptError(response->error())) {
        return true;
    }
    takeAnswer(*response);
    // This overwrites the id set in the constructor with the one the server answered.
    nodeId_ = response->node();
    return true;
}

void DeleteNodeRequest::applyResults(ApiManager& manager) {
    // "Not found" goes on: the node the server no longer knows leaves the cache too.
    if (getResponseError() != kSuccess && getResponseError() != kNotFound) {
        notifyFinished();
        return;
    }
    // The shared pointer keeps the request alive until the last asynchronous callback has run.
    auto self = std::static_pointer_cast<DeleteNodeRequest>(shared_from_this());
    auto event = makeChangeEvent(kEventNodesDeleted, getResponseClientId(), nodeId_, manager.getClientId());
    Cloud* cloud = manager.getCloud();
    withCachedNode(manager, nodeId_, event, "velmora::DeleteNodeRequest::applyResults",
                   "Unknown node during deletion",
                   whileManagerLives(manager, [self, cloud, event](
                                                  ApiManager& owner,
                                                  std::shared_ptr<MutableNodeData> node) {
                       event->setNode(node);
                       BackupManager* backups = owner.getBackupManager();
                       if (backups->isBackupActive(node)) {
                           logAt("velmora::DeleteNodeRequest::applyResults", spdlog::level::debug,
                                 "Stopping deleted backup");
                           backups->deleteBackup(node);
                       }
                       // done is passed to both cache operations, so the event is published only
                       // after the node has left the cache.
                       auto done = whileManagerLives(owner, [self, event](ApiManager& live) {
                           self->finishAndPublish(live, event);
                       });
                       // A node of the secret file system type is closed through closeSecret
                       // rather than removed directly.
                       if (node->getType() == Cloud::kSecretFilesystemType) {
                           cloud->closeSecret(self->nodeId_, done);
                       } else {
                           cloud->removeNode(self->nodeId_, done);
                       }
                   }));
}

}  // namespace velmora
