/*
 * Deletes a node or moves it into the recycle bin. process checks that the node can be changed,
 * refuses contacts and inbox links, and picks a destination by type. deleteFor then wraps the
 * node's key for that destination. After that it either sends a delete request at once or, for the
 * bin with number 3 set, first asks the cache for the node's ancestry. moveToBin reuses the same
 * action as a move request by putting the bin in node id 3.
 */
#include "action/delete_node_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/filesystem_data.h"
#include "database/mutable_node_data.h"
#include "request/delete_node_request.h"
#include "request/move_node_request.h"
#include "velmora/log_site.h"

namespace velmora {

DeleteNodeAction::DeleteNodeAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::DELETE_NODE) {}

void DeleteNodeAction::process(const Action& action) {
    withChangeableNode(action, [this, action](Cloud::NodePtr node) {
        action->setNode(node);
        // These are refused before a destination is chosen, since destinationOf's fallback would
        // otherwise send them to the recycle bin.
        if (node->getType() == kNodeContact || node->getType() == kNodeInboxLink) {
            fail(action, kWrongParameters);
            return;
        }
        auto destination = destinationOf(*node);
        if (!destination) {
            logAt("velmora::DeleteNodeAction::process", spdlog::level::err,
                  "[action][{}] No destination for node of type {}", getName(), node->getType());
            fail(action, kNotFound);
            return;
        }
        deleteFor(action, node, destination);
    });
}

std::shared_ptr<MutableNodeData> DeleteNodeAction::destinationOf(const NodeData& node) const {
    // Backup and register types go to their own roots whatever filesystem holds them; only the
    // other types consult the filesystem.
    switch (node.getType()) {
        case kNodeDevice:
        case kNodeBackup:
        case kNodeSnapshot:
            return cloud().getRoot(kNodeBackups);
        case kNodeInbox:
        case kNodeRecord:
            return cloud().getRoot(kNodeElectronicRegister);
        case kNodeLinkRoot:
            return cloud().getRoot(kNodeSharedFolders);
        default:
            break;
    }
    // Nodes of a secret filesystem stay inside it: their destination is that filesystem's secret
    // root node, or null when its filesystem data is absent.
    if (cloud().getFilesystemType(node.getFilesystem()) == Cloud::kSecretFilesystemType) {
        auto filesystem = cloud().getFilesystemData(node.getFilesystem());
        return filesystem ? cloud().getSecretNode(filesystem->getRootId()) : nullptr;
    }
    return cloud().getRoot(kNodeRecycleBin);
}

void DeleteNodeAction::deleteFor(const Action& action,
                                 const std::shared_ptr<MutableNodeData>& node,
                                 const std::shared_ptr<MutableNodeData>& destination) {
    withChildKey(action, node, destination, [this, action, destination] {
        // Only a recycle-bin destination with number 3 set needs the ancestry check; every other
        // case deletes at once.
        if (destination->getType() != kNodeRecycleBin || action->getNumber3() == 0) {
            sendDelete(action);
            return;
        }
        // Names may hold "/", so a path text cannot tell whether the node already lies
        // in the bin: only its ancestry can.
        const std::uint64_t bin = destination->getId();
        cloud().getAncestry(bin, action->getNodeId2(),
                            guard().wrap([this, action, bin](Cloud::Ancestry ancestry) {
                                switch (ancestry) {
                                    case Cloud::Ancestry::kInside:
                                        sendDelete(action);
                                        return;
                                    case Cloud::Ancestry::kLoop:
                                        fail(action, kLoopDetected);
                                        return;
                                    case Cloud::Ancestry::kOutside:
                                    // An ancestry that cannot be fully resolved is handled like
                                    // one outside the bin, so the node is moved rather than
                                    // deleted for good.
                                    case Cloud::Ancestry::kUnknownAncestor:
                                        moveToBin(action, bin);
                                        return;
                                }
                            }));
    });
}

void DeleteNodeAction::sendDelete(const Action& action) {
    sendRequest(action,
                std::make_shared<DeleteNodeRequest>(action, getManager()->getClientId()));
}

void DeleteNodeAction::moveToBin(const Action& action, std::uint64_t binId) {
    // Node id 3 carries the bin as the move target for the request built from this same action.
    action->setNodeId3(binId);
    sendRequest(action, std::make_shared<MoveNodeRequest>(action, getManager()->getClientId()));
}

}  // namespace velmora
