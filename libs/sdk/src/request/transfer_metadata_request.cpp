/*
 * Asks for a transfer link for a metadata blob, either to fetch an existing blob or to upload one
 * of a given size. It stores the link and, for a download, the blob's size.
 */
#include "request/transfer_metadata_request.h"

#include "TransferMetadataMessage_generated.h"
#include "TransferMetadataResponse_generated.h"

namespace velmora {

TransferMetadataRequest::TransferMetadataRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::TransferMetadata, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    TransferMetadataMessageBuilder message(fbb);
    // A non-zero node id 3 selects download and wins over any size. When both are zero, the
    // message carries neither field.
    if (action.getNodeId3() != 0) {
        message.add_metadata(action.getNodeId3());
    } else if (action.getFileSize() != 0) {
        message.add_size(static_cast<std::uint64_t>(action.getFileSize()));
    }
    setMessage(fbb, message.Finish().Union());
}

bool TransferMetadataRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<TransferMetadataResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    auto& action = *getActionData();
    if (response->link()) {
        action.setText3(response->link()->string_view());
    }
    // The size is taken only in download mode, which is decided again from node id 3 as in the
    // constructor.
    if (action.getNodeId3() != 0) {
        action.setFileSize(static_cast<std::int64_t>(response->size()));
    }
    return true;
}

}  // namespace velmora
