#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "request/manager_lifetime.h"
#include "request/network_request.h"
#include "request/node_message_conversion.h"

namespace velmora {

class ApiManager;
class MutableEventData;
class MutableNodeData;

// Base of the requests that change the node tree (add, rewrite keys, delete, move, rename).
// They are sent by actions, or replayed without an action from the changes the events
// response carries; both apply the answer to the node cache the same way. Every path of
// applyResults finishes the request; a successful one then publishes the change.
class NodeChangeRequest : public NetworkRequest {
public:
    std::int32_t getResponseError() const { return responseError_; }
    std::uint64_t getResponseClientId() const { return clientId_; }
    // The account status the service gave this change (0 when the answer named none).
    std::uint64_t getResponseStatus() const { return responseStatus_; }
    // A change replayed from an events answer, not one this device sent: its status is
    // covered by that answer already.
    void setReplayed() { replayed_ = true; }

protected:
    using NetworkRequest::NetworkRequest;

    // Keeps the response's error (and the action's); true when it is 0 and the rest is to be
    // read.
    bool acceptError(std::int32_t error);
    // The client id and the account status of a successful answer.
    template <class Response>
    void takeAnswer(const Response& response) {
        clientId_ = response.clientId();
        responseStatus_ = response.accountStatus();
    }
    // Finishes, then hands the event to the API manager's listeners.
    void finishAndPublish(ApiManager& manager, std::shared_ptr<MutableEventData> event);
    // Logs `line`, stores `error` in the action, finishes without an event.
    void failWith(const char* site, spdlog::level::level_enum level, const std::string& line,
                  std::int32_t error);

    // Adds the response's nodes to the cache and publishes event `type` with them, the first
    // as the event's and the action's node and its path as the event's text; `eachAdded`
    // (may be empty) sees every added node's id. No node added: `unknownLine`, error kUnknownError.
    void addAndPublish(ApiManager& manager, std::shared_ptr<EncryptedNodeList> nodes,
                       std::int32_t type, const char* site, const char* unknownLine,
                       std::function<void(std::uint64_t)> eachAdded);

    using NodeStep = std::function<void(std::shared_ptr<MutableNodeData>)>;
    // The change of one cached node: the event's text becomes the node's path from before the
    // change, then `next` runs with the cached node. Unknown node: `whenUnknown` (may be empty)
    // runs, then "`unknownLine` {id}", error kUnknownError.
    void withCachedNode(ApiManager& manager, std::uint64_t nodeId,
                        std::shared_ptr<MutableEventData> event, const char* site,
                        const char* unknownLine, NodeStep next,
                        std::function<void()> whenUnknown = nullptr);

private:
    std::int32_t responseError_ = 0;
    std::uint64_t clientId_ = 0;
    std::uint64_t responseStatus_ = 0;
    bool replayed_ = false;
};

}  // namespace velmora
