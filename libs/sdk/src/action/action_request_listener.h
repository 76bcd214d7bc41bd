#pragma once
#include <memory>

#include "request/request_listener.h"

namespace velmora {

class ActionProcessor;
class MutableActionData;
class NetworkRequest;

// The request side of an action processor that sends API requests: a processor derives from
// ActionProcessor and from this, and sends its requests with itself as their listener. When a
// request finishes, its action finishes: the request has already stored the action's Error and
// results, so `finished` only raises the processor's finish notification for the request's
// action data. Actions with a second step override `finished`.
//
// Threads: the SDK loop, like the requests that call it.
class ActionRequestListener : public RequestListener {
public:
    // `processor` is the object that derives from this; it is only referred to.
    explicit ActionRequestListener(ActionProcessor* processor) : processor_(*processor) {}

    void finished(std::shared_ptr<Request> request) override;

protected:
    // The usual process() of an action that asks the server: the action is accepted (processed),
    // then its request goes out through the API manager with this object as its listener, so the
    // request's finish ends the action with the Error and results the request stored.
    void sendRequest(const std::shared_ptr<MutableActionData>& action,
                     std::shared_ptr<NetworkRequest> request);
    // The same for a request that the SDK answers without the server.
    void sendLocalRequest(const std::shared_ptr<MutableActionData>& action,
                          std::shared_ptr<Request> request);

private:
    ActionProcessor& processor_;
};

}  // namespace velmora
