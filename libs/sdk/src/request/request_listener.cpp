/*
 * Default bodies for the listener's three notifications: progress is ignored, while processing and
 * finishing each log one debug line tagged with the request's type name.
 */
#include "request/request_listener.h"

#include <spdlog/spdlog.h>

#include "request/request.h"

namespace velmora {

void RequestListener::updated(std::shared_ptr<Request>) {}

void RequestListener::processed(std::shared_ptr<Request> request) {
    spdlog::debug("[req]{}: Request processed", request->getTypeName());
}

void RequestListener::finished(std::shared_ptr<Request> request) {
    spdlog::debug("[req]{}: Request finished", request->getTypeName());
}

}  // namespace velmora
