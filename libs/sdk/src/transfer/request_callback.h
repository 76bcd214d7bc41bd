#pragma once
#include <functional>
#include <memory>

#include "request/request_listener.h"

namespace velmora {

class Loop;

// A request listener that lives exactly as long as its request: `finished` runs the callback
// once and hands the listener to the loop's deferred deletion. A transfer action processor can
// be released by its queue while one of its requests is under way; its requests then still
// report to a living listener, and the callback (guarded by the processor) does nothing.
class RequestCallback : public RequestListener {
public:
    using Body = std::function<void(std::shared_ptr<Request>)>;

    // A new listener owned by itself until its request finishes. `loop` is the SDK loop.
    static RequestCallback* make(Loop* loop, Body body);

    void finished(std::shared_ptr<Request> request) override;

private:
    RequestCallback(Loop* loop, Body body) : loop_(loop), body_(std::move(body)) {}

    Loop* const loop_;
    Body body_;
};

}  // namespace velmora
