/*
 * Adds metadata of one type to a node. The constructor sends the client id, the node, the upload
 * token and the type. processFlatbuffer keeps the node id and metadata bytes of an accepted
 * answer. applyResults then looks up the node's path, changes the node's metadata in the Cloud and
 * publishes a metadata-added event carrying the path and the updated node. Both steps are
 * callbacks wrapped in whileManagerLives. On an error answer applyResults only calls
 * notifyFinished.
 */
#include "request/add_metadata_request.h"

#include "AddMetadataMessage_generated.h"
#include "AddMetadataResponse_generated.h"
#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "event/mutable_event_data.h"
#include "request/node_change_event.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
constexpr const char* kAddMetadataRequestSite = "velmora::AddMetadataRequest::applyResults";
}  // namespace

AddMetadataRequest::AddMetadataRequest() : NodeChangeRequest(RequestKind::AddMetadata, nullptr) {}

AddMetadataRequest::AddMetadataRequest(std::shared_ptr<MutableActionData> actionData,
                                       std::uint64_t clientId)
    : NodeChangeRequest(RequestKind::AddMetadata, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    const auto* token = action.getKeyMaterial(key_slot::kUploadToken);
    // A missing token is sent as an empty vector, built before the message builder opens.
    const auto tokenOffset = fbb.CreateVector(token ? *token : std::vector<std::uint8_t>());
    AddMetadataMessageBuilder message(fbb);
    message.add_clientId(clientId);
    message.add_node(action.getNodeId2());
    message.add_token(tokenOffset);
    // Only the low byte of number 1 is sent: 0x1A3 goes out as 0xA3.
    message.add_type(static_cast<std::uint8_t>(action.getNumber1() & 0xff));
    setMessage(fbb, message.Finish().Union());
}

bool AddMetadataRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<AddMetadataResponse>(data);
    if (!acceptError(response->error())) {
        return true;
    }
    takeAnswer(*response);
    nodeId_ = response->node();
    // Cleared first, so an answer without metadata leaves an empty list rather than bytes from
    // earlier.
    metadata_.clear();
    if (const auto* metadata = response->metadata()) {
        metadata_.assign(metadata->begin(), metadata->end());
    }
    return true;
}

void AddMetadataRequest::applyResults(ApiManager& manager) {
    if (getResponseError() != kSuccess) {
        notifyFinished();
        return;
    }
    // The callbacks hold this shared pointer, which keeps the request alive until they have run.
    auto self = std::static_pointer_cast<AddMetadataRequest>(shared_from_this());
    auto event = makeChangeEvent(kEventMetadataAdded, getResponseClientId(), nodeId_, manager.getClientId());
    Cloud* cloud = manager.getCloud();
    cloud->getNodePath(nodeId_, whileManagerLives(manager, [self, cloud, event](
                                                            ApiManager& owner, std::string path) {
        event->setText(path);
        cloud->changeNodeMetadata(
            self->nodeId_, self->metadata_.data(), self->metadata_.size(),
            whileManagerLives(owner, [self, event](ApiManager& live,
                                                   std::shared_ptr<MutableNodeData> updated) {
                // A null node means the Cloud did not find it; the request fails with
                // kUnknownError and publishes no event.
                if (!updated) {
                    self->failWith(
                        kAddMetadataRequestSite, spdlog::level::debug,
                        "Unknown node during metadata update " + std::to_string(self->nodeId_),
                        kUnknownError);
                    return;
                }
                event->setNode(updated);
                // The action data can be null, as the default constructor passes none.
                if (auto action = self->getActionData()) {
                    action->setNode(updated);
                }
                self->finishAndPublish(live, event);
            }));
    }));
}

}  // namespace velmora
