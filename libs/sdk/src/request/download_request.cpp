/*
 * Builds a download-link request, either by public handle when number 1 holds a nonzero link type
 * or by the private node id, with an optional session. It then copies the answer's fields into the
 * action. linkType_ and byLink_ are fixed in the constructor. processFlatbuffer uses them again to
 * decide whether the answered type may replace number 1.
 */
#include "request/download_request.h"

#include "DownloadMessage_generated.h"
#include "DownloadResponse_generated.h"
#include "velmora/node_data.h"

namespace velmora {

DownloadRequest::DownloadRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::Download, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    linkType_ = action.getNumber1();
    // On entry number 1 holds the link type; it is overwritten later only under the rule checked
    // in processFlatbuffer.
    byLink_ = linkType_ != 0;
    const auto* handle = action.getKeyMaterial(key_slot::kPublicHandle);
    const auto publicNode =
        byLink_ ? fbb.CreateVector(handle ? *handle : std::vector<std::uint8_t>()) : 0;
    const auto session = action.getText4() ? fbb.CreateString(action.getText4()) : 0;
    DownloadMessageBuilder message(fbb);
    if (byLink_) {
        message.add_publicNode(publicNode);
    } else if (action.getNodeId2() != 0) {
        message.add_privateNode(action.getNodeId2());
    }
    if (action.getText4()) {
        message.add_session(session);
    }
    setMessage(fbb, message.Finish().Union());
}

bool DownloadRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<DownloadResponse>(data);
    // On a server error nothing in the action changes apart from the stored error.
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    auto& action = *getActionData();
    if (response->link()) {
        action.setText3(response->link()->string_view());
    }
    if (response->target()) {
        target_ = response->target()->str();
    }
    if (const auto* metadata = response->metadata()) {
        action.setKeyMaterial(key_slot::kMetadata, metadata->data(), metadata->size());
    }
    if (const auto* publicKey = response->publicKey()) {
        action.setKeyMaterial(key_slot::kDownloadPublicKey, publicKey->data(), publicKey->size());
    }
    action.setFileSize(static_cast<std::int64_t>(response->size()));
    action.setCryptoScheme(response->crypto());
    // Of a folder link's node the answer may tell more: that it is the root of a share link.
    const std::int32_t answered = response->type();
    // Worked cases: a lookup by node id (linkType_ 0) always takes the answered type. A folder
    // link answered kNodeLinkRoot takes it. A file link answered kNodeLinkRoot keeps its own type.
    if (!byLink_ || (linkType_ == kNodeFolder && answered == kNodeLinkRoot)) {
        action.setNumber1(answered);
    }
    if (const auto* attributes = response->attributes()) {
        action.setKeyMaterial(key_slot::kAttributes, attributes->data(), attributes->size());
    }
    action.setNodeId1(response->account());
    return true;
}

}  // namespace velmora
