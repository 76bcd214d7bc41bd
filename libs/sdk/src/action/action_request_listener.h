#pragma once
#include <memory>

#include "request/request_listener.h"

namespace velmora {

class ActionProcessor;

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

private:
    ActionProcessor& processor_;
};

}  // namespace velmora
