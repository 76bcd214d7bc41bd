/*
 * Asks the server for the account status and event link after each batch, using one reusable
 * request that has no action data of its own. getMessage clears the last answer and rebuilds the
 * message before every send. processFlatbuffer records either an error code or the status and
 * link, and applyResults hands a successful answer to BatchSync, finishing only once BatchSync
 * calls back.
 */
#include "request/get_status_request.h"

#include "GetStatusMessage_generated.h"
#include "GetStatusResponse_generated.h"
#include "api/api_manager.h"
#include "api/batch_sync.h"
#include "request/get_events_request.h"
#include "velmora/log_site.h"

namespace velmora {

GetStatusRequest::GetStatusRequest(ApiManager* owner, std::shared_ptr<GetEventsRequest> events)
    : NetworkRequest(RequestKind::GetStatus, nullptr), owner_(owner), events_(std::move(events)) {
    setFinished();
}

std::unique_ptr<ByteArray> GetStatusRequest::getMessage() {
    // Clearing the error and link here keeps one batch's answer from leaking into the next.
    rearm();
    error_ = 0;
    link_.clear();
    flatbuffers::FlatBufferBuilder fbb;
    GetStatusMessageBuilder message(fbb);
    message.add_api(1);
    setMessage(fbb, message.Finish().Union());
    return NetworkRequest::getMessage();
}

bool GetStatusRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<GetStatusResponse>(data);
    if (response->error() != kSuccess) {
        // With no action data, the error is kept on the request, where getError exposes it.
        error_ = response->error();
        logAt("velmora::GetStatusRequest::processFlatbuffer", spdlog::level::err,
              "Error getting account status: {}", error_);
        return true;
    }
    accountStatus_ = response->accountStatus();
    // A missing link becomes empty instead of keeping the previous batch's link.
    link_ = response->link() ? response->link()->str() : std::string();
    return true;
}

void GetStatusRequest::applyResults(ApiManager& manager) {
    if (error_ != kSuccess) {
        // The API manager closes the batch's transaction with the old status and asks again.
        notifyFinished();
        return;
    }
    auto self = std::static_pointer_cast<GetStatusRequest>(shared_from_this());
    // The batch commits what it provably holds, which may be less than this answer announces.
    manager.getBatchSync()->statusAnswered(accountStatus_, link_,
                                           [self] { self->notifyFinished(); });
}

}  // namespace velmora
