#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "action/action_processor.h"
#include "action/action_request_listener.h"
#include "velmora/action_type.h"

namespace velmora {

class Cloud;
class MutableNodeData;
class Request;

// The common part of the node and secret folder actions: one fixed type that needs a session,
// and the ways a run ends. Reads come from the node cache; changes are prepared here (keys and
// attributes encrypted for their new place) and sent as one request, and the cache changes
// only when that request's answer is applied.
//
// Threads: the SDK loop, where the cache and the crypto manager call back.
class CloudNodeAction : public ActionProcessor, public ActionRequestListener {
public:
    CloudNodeAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener,
                    ActionType type);

    std::int32_t getType() const override { return type_; }
    const char* getName() const override { return actionTypeName(type_); }
    bool requiresSession(const Action&) override { return true; }

protected:
    Cloud& cloud() const;
    // Stores `error`, then reports processed and finish: a run that ends before sending.
    void fail(const Action& action, Error error);
    // Reports processed and finish with the action's results as they stand.
    void succeed(const Action& action);
    // Runs `next` with the cached node id 2 when it may be changed: error kNotFound when it is
    // unknown, kForbidden when it is a root.
    void withChangeableNode(const Action& action,
                            std::function<void(std::shared_ptr<MutableNodeData>)> next);
    // Runs `next` with the cached node id 3, the folder that a node is moved or copied into: error
    // kNotFound when it is unknown, kWrongParameters when it is a file (a child of a file is never
    // listed).
    void withDestination(const Action& action,
                         std::function<void(std::shared_ptr<MutableNodeData>)> next);
    // Runs `next` when the folder `targetId` lies outside the subtree of `nodeId`: a node is never
    // moved or copied into itself or below itself (error kForbidden, also when an ancestor of the
    // folder is unknown); a parent loop in the cached tree ends the action with error
    // kLoopDetected.
    void whenOutside(const Action& action, std::uint64_t nodeId, std::uint64_t targetId,
                     std::function<void()> next);
    // Runs `next` once the whole subtree of `node` is in the cache, loaded from the service as
    // GET_NODE_TREE loads it (at once for a file): a copy made from the cache then holds every
    // level below the node, not only the levels the cache happened to hold. A failed load ends
    // the action with the load's error.
    void withWholeSubtree(const Action& action, const std::shared_ptr<MutableNodeData>& node,
                          std::function<void()> next);
    // Encrypts the new nodes for their parent (node id 3) and sends them in one add request,
    // whose answer ends the action; error kCryptographicError when the list cannot be encrypted.
    void sendAdded(const Action& action,
                   std::shared_ptr<std::vector<std::shared_ptr<MutableNodeData>>> nodes);
    // Encrypts the renamed copy of node id 2 and sends its new attributes with its extra number (so
    // the node keeps it); the copy becomes the node, and the answer ends the action. Error
    // kCryptographicError when it cannot be encrypted.
    void sendRenamed(const Action& action, std::shared_ptr<MutableNodeData> renamed);
    // Runs `next` once the node's key is wrapped for `parent` (file system id in the mode, child
    // key in its slot); "Unable to encrypt child key" and Error kCryptographicError when it cannot
    // be.
    void withChildKey(const Action& action, std::shared_ptr<MutableNodeData> node,
                      std::shared_ptr<MutableNodeData> parent, std::function<void()> next);
    // The action of a finished request whose run goes on; null when there is none, or when the
    // request failed, in which case the action has been finished with the request's error.
    Action continuing(const std::shared_ptr<Request>& request);
    // The node behind a link as a download answer describes it: node id 2, `type`, the file
    // size and the link's key; `next` runs once the answer's attributes are opened into it, or
    // the action ends with Error kCryptographicError when they do not open.
    void openLinkNode(const Action& action, std::int32_t type,
                      std::function<void(std::shared_ptr<MutableNodeData>)> next);
    // The cache's list as the action data holds lists; null stays null.
    static std::shared_ptr<NodeList> asNodeList(
        const std::shared_ptr<std::vector<std::shared_ptr<MutableNodeData>>>& nodes);

private:
    const std::int32_t type_;
};

}  // namespace velmora
