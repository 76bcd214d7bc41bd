/*
 * Asks the service for an upload link. The message carries the action's file size and this
 * client's upload protocol version, and a successful response's link is written into the action's
 * text 3.
 */
#include "request/upload_request.h"

#include "UploadMessage_generated.h"
#include "UploadResponse_generated.h"

namespace velmora {

namespace {
// The upload protocol version this client speaks.
constexpr std::uint8_t kUploadVersion = 1;
}  // namespace

UploadRequest::UploadRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::Upload, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    UploadMessageBuilder message(fbb);
    const auto size = static_cast<std::uint64_t>(getActionData()->getFileSize());
    // A size of 0 is left out of the message.
    if (size != 0) {
        message.add_size(size);
    }
    // The version is written even though it equals the schema default.
    fbb.ForceDefaults(true);
    message.add_version(kUploadVersion);
    // Defaults are forced only around the version, so no other field is affected.
    fbb.ForceDefaults(false);
    setMessage(fbb, message.Finish().Union());
}

bool UploadRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<UploadResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    // A response without a link leaves text 3 as it was.
    if (response->link()) {
        getActionData()->setText3(response->link()->string_view());
    }
    return true;
}

}  // namespace velmora
