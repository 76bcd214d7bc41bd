/*
 * Moves a node: the constructor sends node id 2, the new parent (node id 3), the filesystem from
 * the mode and the node's rewrapped key; processFlatbuffer keeps the answer's ids and child key;
 * applyResults finds the cached node, records it as the event's old node, has the cloud move it,
 * then updates the action and publishes the event. When the node is not found, the last callback
 * hands the ids to the cloud instead.
 */
#include "request/move_node_request.h"

#include "MoveNodeMessage_generated.h"
#include "MoveNodeResponse_generated.h"
#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/node_change_event.h"

namespace velmora {

MoveNodeRequest::MoveNodeRequest() : NodeChangeRequest(RequestKind::MoveNode, nullptr) {}

MoveNodeRequest::MoveNodeRequest(std::shared_ptr<MutableActionData> actionData,
                                 std::uint64_t clientId)
    : NodeChangeRequest(RequestKind::MoveNode, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    // Always written: the node's key wrapped for its new parent.
    const auto* childKey = action.getKeyMaterial(3);
    // A missing key still writes an empty vector, built before the message builder opens as
    // flatbuffers requires.
    const auto childKeyOffset =
        fbb.CreateVector(childKey ? *childKey : std::vector<std::uint8_t>());
    MoveNodeMessageBuilder message(fbb);
    message.add_clientId(clientId);
    message.add_node(action.getNodeId2());
    message.add_parent(action.getNodeId3());
    message.add_filesystem(static_cast<std::uint64_t>(action.getMode()));
    message.add_childkey(childKeyOffset);
    setMessage(fbb, message.Finish().Union());
}

bool MoveNodeRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<MoveNodeResponse>(data);
    // When acceptError refuses the answer, none of its fields are read.
    if (!acceptError(response->error())) {
        return true;
    }
    takeAnswer(*response);
    nodeId_ = response->node();
    parentId_ = response->parent();
    filesystemId_ = response->filesystem();
    // Cleared first so an answer without a child key leaves it empty.
    childKey_.clear();
    if (const auto* key = response->childkey())
        childKey_.assign(key->begin(), key->end());
    return true;
}

void MoveNodeRequest::applyResults(ApiManager& manager) {
    if (getResponseError() != kSuccess) {
        notifyFinished();
        return;
    }
    auto self = std::static_pointer_cast<MoveNodeRequest>(shared_from_this());
    auto event = makeChangeEvent(kEventNodesMoved, getResponseClientId(), nodeId_, manager.getClientId());
    Cloud* cloud = manager.getCloud();
    withCachedNode(manager, nodeId_, event, "velmora::MoveNodeRequest::applyResults",
                   "Unknown node during move",
                   whileManagerLives(manager, [self, cloud, event](
                                                  ApiManager& owner,
                                                  std::shared_ptr<MutableNodeData> node) {
                       // The old node is set before the cloud is asked to move it, so the event
                       // holds the node as found before the move.
                       event->setOldNode(node);
                       cloud->moveNode(
                           self->nodeId_, self->parentId_, self->filesystemId_,
                           whileManagerLives(owner, [self, event](
                                                        ApiManager& live,
                                                        std::shared_ptr<MutableNodeData> moved) {
                               // A null result ends the request with an unknown error, and the
                               // event is not published.
                               if (!moved) {
                                   self->failWith("velmora::MoveNodeRequest::applyResults",
                                                  spdlog::level::debug,
                                                  "Node moved to unknown parent", kUnknownError);
                                   return;
                               }
                               event->setNode(moved);
                               if (auto action = self->getActionData()) {
                                   // Node id 3 is overwritten with the parent of the action's node
                                   // before that node is replaced, so afterwards it holds the
                                   // previous parent rather than the target.
                                   if (auto before = action->getNode()) {
                                       action->setNodeId3(before->getParent());
                                   }
                                   action->setNode(moved);
                               }
                               self->finishAndPublish(live, event);
                           }));
                   }),
                   // A node moved under a parent that is still here lives on at the service.
                   [self, cloud] {
                       cloud->passOverUnplaced(self->nodeId_, self->parentId_, self->filesystemId_);
                   });
}

}  // namespace velmora
