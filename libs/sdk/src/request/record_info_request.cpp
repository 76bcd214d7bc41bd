/*
 * Loads a record reached through its public handle, together with its files. processFlatbuffer
 * keeps the answer's error, nodes and target in members. applyResults takes the first node as the
 * record, decrypts its attributes with the action's key and, if nodes remain, decrypts them as
 * public files with the record's key. The record and then the files reach the action only as each
 * decryption succeeds.
 */
#include "request/record_info_request.h"

#include "RecordInfoMessage_generated.h"
#include "RecordInfoResponse_generated.h"
#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/encrypted_node_data.h"
#include "request/account_reading.h"
#include "velmora/log_site.h"
#include "velmora/node_data.h"

namespace velmora {

RecordInfoRequest::RecordInfoRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::RecordInfo, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    const auto handle = alwaysVector(fbb, getActionData()->getKeyMaterial(key_slot::kPublicHandle));
    RecordInfoMessageBuilder message(fbb);
    message.add_publicNode(handle);
    setMessage(fbb, message.Finish().Union());
}

bool RecordInfoRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<RecordInfoResponse>(data);
    auto& action = *getActionData();
    // Kept in a member because applyResults tests this, not the action's error.
    error_ = response->error();
    if (error_ != kSuccess) {
        storeError(error_);
        return true;
    }
    const auto* nodes = response->nodes();
    logAt("velmora::RecordInfoRequest::processFlatbuffer", spdlog::level::debug, "Received {} nodes",
          nodes != nullptr ? nodes->size() : 0);
    nodes_ = getEncryptedNodes(nodes);
    // The first node must be the record itself; otherwise the action gets kUnknownError and
    // target_ stays empty.
    if (!nodes_->empty() && nodes_->front()->getType() == kNodeRecord) {
        target_ = response->target() != nullptr ? response->target()->str() : std::string();
    } else {
        action.setError(kUnknownError);
    }
    return true;
}

void RecordInfoRequest::applyResults(ApiManager& manager) {
    auto action = getActionData();
    // An empty nodes_ also covers an answer with no node vector, since getEncryptedNodes returns
    // an empty list for it.
    if (error_ != kSuccess || nodes_->empty()) {
        notifyFinished();
        return;
    }
    action->setText5(target_);
    auto record = nodes_->front();
    // Removing the record leaves only its files in nodes_, which is the list decryptPublicNodes
    // receives.
    nodes_->erase(nodes_->begin());
    if (const auto* key = action->getKeyMaterial(key_slot::kKey)) record->setKey(key->data(), key->size());
    auto self = std::static_pointer_cast<RecordInfoRequest>(shared_from_this());
    Cloud* cloud = manager.getCloud();
    cloud->decryptAttributes(record->getScheme(), record->getEncryptedAttributes(), record,
                             [self, cloud, action, record](bool decrypted) {
                                 if (!decrypted) return self->finishWithError(kCryptographicError);
                                 action->setNode(record);
                                 // A record with no files finishes with only the record set on the
                                 // action.
                                 if (self->nodes_->empty()) return self->notifyFinished();
                                 // The files are decrypted with the record's key, so this runs
                                 // only inside the record's own callback.
                                 cloud->decryptPublicNodes(self->nodes_, *record->getKey(),
                                                           [self, action](auto files) {
                                                               // A null result sets kUnknownError but still
                                                               // finishes, and the record stays set on the action.
                                                               if (files) {
                                                                   action->setNodes(std::make_shared<NodeList>(
                                                                       files->begin(), files->end()));
                                                               } else {
                                                                   action->setError(kUnknownError);
                                                               }
                                                               self->notifyFinished();
                                                           });
                             });
}

}  // namespace velmora
