/*
 * Serialises encrypted nodes with their wrapped keys into one rewrite message and keeps the node
 * list the server returns. It then hands that list to the node-change machinery, which publishes
 * kEventKeysRewritten and removes each node from the manager's rewrite queue.
 */
#include "request/large_message_builder.h"
#include "request/rewrite_keys_request.h"

#include "RewriteKeysMessage_generated.h"
#include "RewriteKeysResponse_generated.h"
#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/encrypted_node_data.h"
#include "velmora/event_data.h"

namespace velmora {

// Passes null action data and never calls setMessage.
RewriteKeysRequest::RewriteKeysRequest() : NodeChangeRequest(RequestKind::RewriteKeys, nullptr) {}

RewriteKeysRequest::RewriteKeysRequest(std::shared_ptr<MutableActionData> actionData,
                                       std::shared_ptr<EncryptedNodeList> nodes,
                                       std::uint64_t clientId)
    : NodeChangeRequest(RequestKind::RewriteKeys, std::move(actionData)) {
    auto fbb = largeMessageBuilder();
    std::vector<flatbuffers::Offset<NodeMessage>> tables;
    if (nodes) {
        for (const auto& node : *nodes) {
            const auto* nodeKey = node->getEncryptedNodeKey();
            const auto* childKey = node->getEncryptedChildKey();
            // Key vectors are created before NodeMessageBuilder opens its table, because
            // flatbuffers forbids building nested objects while a table is open. An absent key
            // gets a zero offset, and that offset is never added.
            const auto nodeKeyOffset = nodeKey ? fbb.CreateVector(*nodeKey) : 0;
            const auto childKeyOffset = childKey ? fbb.CreateVector(*childKey) : 0;
            NodeMessageBuilder table(fbb);
            table.add_handle(node->getId());
            table.add_crypto(node->getScheme());
            table.add_filesystem(node->getFilesystem());
            if (nodeKey)
                table.add_nodekey(nodeKeyOffset);
            if (childKey)
                table.add_childkey(childKeyOffset);
            tables.push_back(table.Finish());
        }
    }
    // The offsets vector must likewise be finished before the outer message builder starts.
    const auto vector = fbb.CreateVector(tables);
    RewriteKeysMessageBuilder message(fbb);
    message.add_clientId(clientId);
    message.add_nodes(vector);
    setMessage(fbb, message.Finish().Union());
}

bool RewriteKeysRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<RewriteKeysResponse>(data);
    // When acceptError refuses, nothing more is read. True is returned either way, so the failure
    // travels as the stored error rather than as an unusable response.
    if (!acceptError(response->error())) {
        return true;
    }
    takeAnswer(*response);
    nodes_ = getEncryptedNodes(response->nodes());
    return true;
}

void RewriteKeysRequest::applyResults(ApiManager& manager) {
    // A server error or an answer without a node list finishes the request at once, and nothing is
    // published.
    if (getResponseError() != kSuccess || !nodes_) {
        notifyFinished();
        return;
    }
    addAndPublish(manager, nodes_, kEventKeysRewritten, "velmora::RewriteKeysRequest::applyResults",
                  "Unknown nodes during rewrite",
                  whileManagerLives(manager, [](ApiManager& owner, std::uint64_t id) {
                      owner.dequeueNodeRewrite(id);
                  }));
}

}  // namespace velmora
