/*
 * Runs the API manager's logout as a request and finishes from the logout's completion callback,
 * which holds a shared pointer to the request.
 */
#include "request/offline_logout_request.h"

#include "api/api_manager.h"

namespace velmora {

OfflineLogoutRequest::OfflineLogoutRequest(std::shared_ptr<MutableActionData> actionData)
    : Request(RequestKind::OfflineLogout, std::move(actionData)) {}

void OfflineLogoutRequest::applyResults(ApiManager& manager) {
    manager.logout([self = shared_from_this()] { self->notifyFinished(); });
}

}  // namespace velmora
