/*
 * Builds the add-nodes message from the encrypted nodes and the parent folder, reads the server's
 * node list back from the answer, and applies it to the manager. The constructor fills the
 * message. processFlatbuffer keeps the nodes only when acceptError lets the answer through.
 * applyResults then queues key rewrites and hands the list to addAndPublish with kEventNodesAdded.
 */
#include "request/add_nodes_request.h"

#include "AddNodesMessage_generated.h"
#include "AddNodesResponse_generated.h"
#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/encrypted_node_data.h"
#include "request/large_message_builder.h"
#include "velmora/event_data.h"

namespace velmora {

AddNodesRequest::AddNodesRequest() : NodeChangeRequest(RequestKind::AddNodes, nullptr) {}

AddNodesRequest::AddNodesRequest(std::shared_ptr<MutableActionData> actionData,
                                 std::shared_ptr<EncryptedNodeList> nodes, std::uint64_t clientId)
    : NodeChangeRequest(RequestKind::AddNodes, std::move(actionData)) {
    auto fbb = largeMessageBuilder();
    std::vector<flatbuffers::Offset<NodeMessage>> tables;
    // A null node list still produces a message, with an empty nodes vector.
    if (nodes) {
        for (const auto& node : *nodes) {
            tables.push_back(createNodeMessage(fbb, *node));
        }
    }
    const auto vector = fbb.CreateVector(tables);
    AddNodesMessageBuilder message(fbb);
    message.add_clientId(clientId);
    // The parent is 0 when there is no action data, as in the replay form.
    message.add_parent(getActionData() ? getActionData()->getNodeId3() : 0);
    message.add_nodes(vector);
    setMessage(fbb, message.Finish().Union());
}

bool AddNodesRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<AddNodesResponse>(data);
    // An answer the error check rejects leaves nodes_ null, so applyResults only finishes.
    if (!acceptError(response->error())) {
        return true;
    }
    takeAnswer(*response);
    if (response->nodes() != nullptr) {
        nodes_ = getEncryptedNodes(response->nodes());
    }
    return true;
}

void AddNodesRequest::applyResults(ApiManager& manager) {
    // A failed answer and an answer without a node vector both end here, with nothing stored or
    // published.
    if (getResponseError() != kSuccess || !nodes_) {
        notifyFinished();
        return;
    }
    if (manager.getSessionKind() == ApiManager::SessionKind::kAccount) {
        for (const auto& node : *nodes_) {
            // Only scheme 1 nodes are queued, and only in an account session; the queue takes node
            // ids, not the nodes.
            if (node->getScheme() == 1) {
                manager.queueNodeRewrite(node->getId());
            }
        }
    }
    addAndPublish(manager, nodes_, kEventNodesAdded, "velmora::AddNodesRequest::applyResults",
                  "Unknown nodes during addition", nullptr);
}

}  // namespace velmora
