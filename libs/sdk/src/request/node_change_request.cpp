/*
 * Holds the steps that all node-changing requests share: keeping the answer's error, finishing
 * with or without an event, and two asynchronous cache walks. withCachedNode reads a node's path
 * and then the node itself, before the caller's step changes it. addAndPublish stores the answer's
 * nodes, builds the event from them and works out the first node's path. The cache callbacks
 * capture a shared pointer to the request and are wrapped in whileManagerLives, either directly or
 * through publish. The endings shown here go through failWith or finishAndPublish, and both of
 * them finish the request.
 */
#include "request/node_change_request.h"

#include "api/api_manager.h"
#include "api/batch_sync.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "event/mutable_event_data.h"
#include "request/node_change_event.h"
#include "velmora/log_site.h"

namespace velmora {

// The error is stored before the check, so a rejected change still exposes it through
// getResponseError and in the action.
bool NodeChangeRequest::acceptError(std::int32_t error) {
    responseError_ = error;
    storeError(error);
    return error == kSuccess;
}

void NodeChangeRequest::finishAndPublish(ApiManager& manager,
                                         std::shared_ptr<MutableEventData> event) {
    if (!replayed_) {
        // This device's own change is in the cache now: the batch may count its status.
        manager.getBatchSync()->ownChangeApplied(responseStatus_);
    }
    // The request is finished before its event is handed to the manager.
    notifyFinished();
    manager.onEvent(std::move(event));
}

void NodeChangeRequest::failWith(const char* site, spdlog::level::level_enum level,
                                 const std::string& line, std::int32_t error) {
    logAt(site, level, "{}", line);
    finishWithError(error);
}

void NodeChangeRequest::withCachedNode(ApiManager& manager, std::uint64_t nodeId,
                                       std::shared_ptr<MutableEventData> event, const char* site,
                                       const char* unknownLine, NodeStep next,
                                       std::function<void()> whenUnknown) {
    // self keeps the request alive across both cache lookups.
    auto self = std::static_pointer_cast<NodeChangeRequest>(shared_from_this());
    manager.getCloud()->getNodePath(
        nodeId, whileManagerLives(manager, [self, nodeId, event, site, unknownLine,
                                            next = std::move(next),
                                            whenUnknown = std::move(whenUnknown)](
                                               ApiManager& owner, std::string path) {
            // The path is set before the node is fetched, so the event keeps the path from before
            // the change that `next` makes.
            event->setText(path);
            owner.getCloud()->getNodeById(
                nodeId, whileManagerLives(owner, [self, nodeId, site, unknownLine, next,
                                                  whenUnknown](ApiManager&,
                                                               std::shared_ptr<MutableNodeData> node) {
                    // whenUnknown runs before the request is finished; the log line ends with the
                    // id, e.g. unknownLine "Unknown node" with id 42 logs "Unknown node 42".
                    if (!node) {
                        if (whenUnknown) {
                            whenUnknown();
                        }
                        self->failWith(site, spdlog::level::debug,
                                       std::string(unknownLine) + " " + std::to_string(nodeId),
                                       kUnknownError);
                        return;
                    }
                    next(std::move(node));
                }));
        }));
}

void NodeChangeRequest::addAndPublish(ApiManager& manager, std::shared_ptr<EncryptedNodeList> nodes,
                                      std::int32_t type, const char* site, const char* unknownLine,
                                      std::function<void(std::uint64_t)> eachAdded) {
    auto self = std::static_pointer_cast<NodeChangeRequest>(shared_from_this());
    manager.getCloud()->addNodes(std::move(nodes), whileManagerLives(manager, [self, type, site,
                                                                              unknownLine,
                                                                              eachAdded = std::move(
                                                                                  eachAdded)](
                                                                                 ApiManager& owner,
                                                                                 auto added) {
        // A null list and an empty list both mean nothing was added; unknownLine is logged as is,
        // without an id.
        if (!added || added->empty()) {
            self->failWith(site, spdlog::level::debug, unknownLine, kUnknownError);
            return;
        }
        // eachAdded sees every id before the event is built and before the request finishes.
        if (eachAdded) {
            for (const auto& node : *added) {
                eachAdded(node->getId());
            }
        }
        // Node id 0 leaves the handle unset; the node is attached through setNode below instead.
        auto event = makeChangeEvent(type, self->getResponseClientId(), 0, owner.getClientId());
        std::shared_ptr<NodeData> first = added->front();
        event->setNodes(asNodeList(added));
        event->setNode(first);
        // A request replayed without an action has no action data, so then only the event gets the
        // node.
        if (self->getActionData()) {
            self->getActionData()->setNode(first);
        }
        // The new node's path is its parent's with its name: the node itself, just stored,
        // need not be read back from the cache file.
        Cloud* cloud = owner.getCloud();
        // Both path branches end in publish, which sets the event's text and then finishes and
        // publishes.
        std::function<void(std::string)> publish =
            whileManagerLives(owner, [self, event](ApiManager& live, std::string path) {
                event->setText(path);
                self->finishAndPublish(live, event);
            });
        // A root has no parent to build a path from, so its own path is asked for.
        if (first->isRoot()) {
            cloud->getNodePath(first->getId(), publish);
            return;
        }
        // The parent path "/docs" and the name "a.txt" give "/docs/a.txt", while "/" gives
        // "/a.txt" with no doubled slash; an empty parent path stays empty.
        cloud->getNodePath(first->getParent(),
                           [publish, name = std::string(first->getName())](std::string path) {
                               if (!path.empty()) {
                                   path += path.back() == '/' ? name : "/" + name;
                               }
                               publish(std::move(path));
                           });
    }));
}

}  // namespace velmora
