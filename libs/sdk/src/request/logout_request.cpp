/*
 * Sends an empty logout message, keeps only the answer's code, then always logs the manager out
 * and finishes from the logout's callback, which holds the request alive.
 */
#include "request/logout_request.h"

#include "LogoutMessage_generated.h"
#include "LogoutResponse_generated.h"
#include "api/api_manager.h"

namespace velmora {

LogoutRequest::LogoutRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::Logout, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    setMessage(fbb, LogoutMessageBuilder(fbb).Finish().Union());
}

bool LogoutRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    return processErrorOnly<LogoutResponse>(data);
}

void LogoutRequest::applyResults(ApiManager& manager) {
    auto self = shared_from_this();
    manager.logout([self] { self->notifyFinished(); });
}

}  // namespace velmora
