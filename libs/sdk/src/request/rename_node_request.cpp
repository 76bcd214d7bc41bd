/*
 * Sends a node's new attributes and extra number, then applies the server's answer to the cache.
 * processFlatbuffer copies the answered node id, encrypted attributes and extra number into
 * members. applyResults finds the cached node, builds an updated copy, decrypts any new attributes
 * into it, stores it through the cloud and publishes a kEventNodesRenamed event holding the old
 * and the new node. Without action data, the backup manager is also told about the change when the
 * node is a backup.
 */
#include "request/rename_node_request.h"

#include <functional>

#include "RenameNodeMessage_generated.h"
#include "RenameNodeResponse_generated.h"
#include "api/api_manager.h"
#include "backup/backup_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/node_change_event.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {

constexpr const char* kRenameNodeRequestSite = "velmora::RenameNodeRequest::applyResults";

// A null local path compares equal to an empty one, so two nodes with no path count as the same.
bool sameLocalPath(const NodeData& a, const NodeData& b) {
    const char* left = a.getLpath();
    const char* right = b.getLpath();
    return std::string(left ? left : "") == std::string(right ? right : "");
}

}  // namespace

// No action data and no message; the members are filled only by processFlatbuffer.
RenameNodeRequest::RenameNodeRequest() : NodeChangeRequest(RequestKind::RenameNode, nullptr) {}

RenameNodeRequest::RenameNodeRequest(std::shared_ptr<MutableActionData> actionData,
                                     std::uint64_t clientId, std::int64_t extraNumber)
    : NodeChangeRequest(RequestKind::RenameNode, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    // Attributes are optional in the message; without key material 5 only the extra number
    // changes.
    const auto* attributes = action.getKeyMaterial(5);
    const auto attributesOffset = attributes ? fbb.CreateVector(*attributes) : 0;
    RenameNodeMessageBuilder message(fbb);
    message.add_clientId(clientId);
    message.add_node(action.getNodeId2());
    if (attributes)
        message.add_attributes(attributesOffset);
    message.add_extraNumber(static_cast<std::uint64_t>(extraNumber));
    setMessage(fbb, message.Finish().Union());
}

// Without action data the extra number falls back to 0.
RenameNodeRequest::RenameNodeRequest(std::shared_ptr<MutableActionData> actionData,
                                     std::uint64_t clientId)
    : RenameNodeRequest(actionData, clientId, actionData ? actionData->getNumber1() : 0) {}

bool RenameNodeRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<RenameNodeResponse>(data);
    if (!acceptError(response->error())) {
        return true;
    }
    takeAnswer(*response);
    nodeId_ = response->node();
    // Cleared first so that an answer without attributes cannot keep bytes from an earlier one.
    attributes_.clear();
    if (const auto* attributes = response->attributes()) {
        attributes_.assign(attributes->begin(), attributes->end());
    }
    // An empty attribute vector counts as none, so applyResults also keeps the cached attributes
    // in that case.
    hasAttributes_ = !attributes_.empty();
    extraNumber_ = static_cast<std::int64_t>(response->extraNumber());
    return true;
}

void RenameNodeRequest::applyResults(ApiManager& manager) {
    // An error taken from the answer finishes here, with nothing cached or published.
    if (getResponseError() != kSuccess) {
        notifyFinished();
        return;
    }
    auto self = std::static_pointer_cast<RenameNodeRequest>(shared_from_this());
    auto event = makeChangeEvent(kEventNodesRenamed, getResponseClientId(), nodeId_, manager.getClientId());
    Cloud* cloud = manager.getCloud();
    withCachedNode(
        manager, nodeId_, event, kRenameNodeRequestSite, "Unknown node during update",
        whileManagerLives(manager, [self, cloud, event](ApiManager& owner,
                                                        std::shared_ptr<MutableNodeData> cached) {
            // The event keeps the cached node as it was. All changes go to a copy, so this old
            // node stays intact.
            event->setOldNode(cached);
            auto copy = std::make_shared<MutableNodeData>(*cached);
            copy->setExtraNumber(self->extraNumber_);
            // Held in a std::function so the same store step can run directly or from the
            // decryption callback below.
            std::function<void()> store = whileManagerLives(owner, [self, cloud, event, cached,
                                                                    copy](ApiManager& storing) {
                cloud->updateNode(copy, whileManagerLives(storing, [self, event, cached](
                                                                       ApiManager& live,
                                                                       std::shared_ptr<MutableNodeData>
                                                                           updated) {
                    if (!updated) {
                        self->failWith(kRenameNodeRequestSite, spdlog::level::err,
                                       "Error updating node", kUnknownError);
                        return;
                    }
                    // Missing action data marks a change replayed from server events, the only
                    // case in which backups are followed.
                    if (!self->getActionData()) {
                        self->followBackup(live, cached, updated);
                    }
                    event->setName(nameAsText(updated->getName()));
                    event->setNode(updated);
                    if (auto action = self->getActionData()) {
                        action->setNode(updated);
                    }
                    self->finishAndPublish(live, event);
                }));
            });
            // A change of the extra number alone carries no attributes: the cached ones stay.
            if (!self->hasAttributes_) {
                store();
                return;
            }
            cloud->decryptAttributes(
                cached->getScheme(), &self->attributes_, copy, [self, store](bool decrypted) {
                    if (!decrypted) {
                        self->failWith(kRenameNodeRequestSite, spdlog::level::err,
                                       "Error decrypting attributes", kCryptographicError);
                        return;
                    }
                    store();
                });
        }));
}

void RenameNodeRequest::followBackup(ApiManager& manager,
                                     const std::shared_ptr<MutableNodeData>& cached,
                                     const std::shared_ptr<MutableNodeData>& updated) {
    BackupManager* backups = manager.getBackupManager();
    // Nodes that are not backups, and backups that are not active, are left alone.
    if (!backups->isBackup(updated)) {
        return;
    }
    if (!backups->isBackupActive(updated)) {
        logAt("velmora::RenameNodeRequest::followBackup", spdlog::level::debug,
              "External change in blocked backup");
        return;
    }
    // A changed local path deletes the backup; otherwise the backup is modified to match the
    // updated node.
    if (!sameLocalPath(*updated, *cached)) {
        logAt("velmora::RenameNodeRequest::followBackup", spdlog::level::debug,
              "Blocking backup due to a changed local path");
        backups->deleteBackup(updated);
    } else {
        logAt("velmora::RenameNodeRequest::followBackup", spdlog::level::debug,
              "Updating active backup");
        backups->modifyBackup(updated);
    }
}

}  // namespace velmora
