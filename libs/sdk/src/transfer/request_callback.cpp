#include "transfer/request_callback.h"

#include "loop/loop.h"

namespace velmora {

RequestCallback* RequestCallback::make(Loop* loop, Body body) {
    return new RequestCallback(loop, std::move(body));
}

void RequestCallback::finished(std::shared_ptr<Request> request) {
    auto body = std::move(body_);
    std::unique_ptr<RequestCallback> self(this);
    if (loop_ && loop_->isRunning()) {
        loop_->deferDelete(std::move(self));
    } else {
        // Without a running loop nothing else can still be using the listener after this call
        // returns; the caller of finished holds no reference to it afterwards.
        (void)self.release();
    }
    if (body) body(std::move(request));
}

}  // namespace velmora
