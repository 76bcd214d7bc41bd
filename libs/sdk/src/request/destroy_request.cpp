/*
 * Does no network work: applyResults resets the API manager and finishes only from the reset's
 * callback, with the request kept alive by the captured pointer.
 */
#include "request/destroy_request.h"

#include "api/api_manager.h"

namespace velmora {

DestroyRequest::DestroyRequest(std::shared_ptr<MutableActionData> actionData)
    : Request(RequestKind::Destroy, std::move(actionData)) {}

void DestroyRequest::applyResults(ApiManager& manager) {
    manager.reset([self = shared_from_this()] { self->notifyFinished(); });
}

}  // namespace velmora
