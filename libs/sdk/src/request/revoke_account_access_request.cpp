/*
 * Builds the revoke message from the action's user id and stores the server's error or main
 * account in the action. It ends the local session when the revoked user is the logged-in one, so
 * the request finishes either at once or when logout completes.
 */
#include "request/revoke_account_access_request.h"

#include "RevokeAccountAccessMessage_generated.h"
#include "RevokeAccountAccessResponse_generated.h"
#include "api/api_manager.h"

namespace velmora {

RevokeAccountAccessRequest::RevokeAccountAccessRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::RevokeAccountAccess, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    RevokeAccountAccessMessageBuilder message(fbb);
    // A zero user id is not written, so the field keeps its schema default.
    if (getActionData()->getUserId() != 0) message.add_user(getActionData()->getUserId());
    setMessage(fbb, message.Finish().Union());
}

bool RevokeAccountAccessRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<RevokeAccountAccessResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    getActionData()->setNodeId1(response->mainAccount());
    return true;
}

void RevokeAccountAccessRequest::applyResults(ApiManager& manager) {
    const std::uint64_t revoked = getActionData()->getUserId();
    // Only another user's revocation finishes at once. A zero id or the manager's own id falls
    // through to logout, and the stored response error is not consulted.
    if (revoked != 0 && revoked != manager.getUserId()) {
        notifyFinished();
        return;
    }
    // The callback holds a shared pointer, which keeps the request alive until logout finishes it.
    manager.logout([self = shared_from_this()] { self->notifyFinished(); });
}

}  // namespace velmora
