/*
 * Builds the API requests a transfer processor sends (upload and download links, stream links,
 * fingerprint lookups, node creation, child listings, attribute changes) by filling a
 * MutableActionData with a record's fields and wrapping it in the matching request type. It also
 * turns finished requests back into small answer structs. Each answer reader reports kUnknownError
 * when the request carries no action data; otherwise it copies the action's error and whatever
 * results it holds, even when that error is set.
 */
#include "transfer/transfer_requests.h"

#include "database/mutable_node_data.h"
#include "database/mutable_transfer_data.h"
#include "request/add_nodes_request.h"
#include "request/download_request.h"
#include "request/get_node_by_fingerprint_request.h"
#include "request/get_nodes_request.h"
#include "request/rename_node_request.h"
#include "request/upload_request.h"
#include "velmora/action_type.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
// Creates an action of `type` and attaches the record to it only when the record is non-null.
std::shared_ptr<MutableActionData> transferRequestData(
    ActionType type, const std::shared_ptr<MutableTransferData>& record) {
    auto action = std::make_shared<MutableActionData>(type);
    if (record) action->setTransfer(record);
    return action;
}
}  // namespace

std::shared_ptr<NetworkRequest> uploadLinkRequest(
    const std::shared_ptr<MutableTransferData>& record) {
    auto action = transferRequestData(ActionType::UPLOAD, record);
    action->setText5(record->getFile());
    action->setNodeId3(record->getNodeId());
    action->setFileSize(record->getSize());
    return std::make_shared<UploadRequest>(action);
}

std::shared_ptr<NetworkRequest> downloadLinkRequest(
    const std::shared_ptr<MutableTransferData>& record) {
    auto action = std::make_shared<MutableActionData>(ActionType::DOWNLOAD);
    action->setNodeId2(record->getNodeId());
    action->setText5(record->getFile());
    // The session text is copied only when the record has one; otherwise Text4 stays unset.
    if (const char* session = record->getSession()) action->setText4(session);
    // The owner's Number1 and public handle are copied only when the record's action is a
    // MutableActionData with Text7 set. Any other owner adds nothing to the download.
    if (auto owner = std::dynamic_pointer_cast<MutableActionData>(record->getAction())) {
        if (owner->getText7()) {
            action->setNumber1(owner->getNumber1());
            if (const auto* handle = owner->getKeyMaterial(key_slot::kPublicHandle)) {
                action->setKeyMaterial(key_slot::kPublicHandle, *handle);
            }
        }
    }
    action->setTransfer(record);
    return std::make_shared<DownloadRequest>(action);
}

// Copies the reader's id, node, Number1, public handle and any session. No transfer record is
// attached, so this link is not tied to a record.
std::shared_ptr<NetworkRequest> streamLinkRequest(const MutableActionData& reader) {
    auto action = std::make_shared<MutableActionData>(ActionType::DOWNLOAD);
    action->setId(reader.getId());
    action->setNodeId2(reader.getNodeId2());
    action->setNumber1(reader.getNumber1());
    if (const auto* handle = reader.getKeyMaterial(key_slot::kPublicHandle)) {
        action->setKeyMaterial(key_slot::kPublicHandle, *handle);
    }
    if (const char* session = reader.getText4()) action->setText4(session);
    return std::make_shared<DownloadRequest>(action);
}

// Without action data the answer keeps an empty link, its default size and no attributes.
// Otherwise the link and attributes are copied only when present.
TransferLinkAnswer linkAnswer(const Request& request) {
    TransferLinkAnswer answer;
    const auto action = request.getActionData();
    if (!action) {
        answer.error = Error(kUnknownError);
        return answer;
    }
    answer.error = action->getError();
    if (const char* link = action->getText3()) answer.link = link;
    answer.size = action->getFileSize();
    if (const auto* attributes = action->getKeyMaterial(key_slot::kAttributes)) {
        answer.attributes = *attributes;
    }
    return answer;
}

// With `identical` false the record's size is added to the lookup; with true the size is left out.
// The transfer link goes along only when the record has one.
std::shared_ptr<NetworkRequest> fingerprintRequest(
    const std::shared_ptr<MutableTransferData>& record, std::vector<std::uint8_t> fingerprint,
    bool identical) {
    auto action = transferRequestData(ActionType::GET_NODE, record);
    action->setKeyMaterial(key_slot::kFingerprint, std::move(fingerprint));
    if (const char* link = record->getTransferLink()) action->setText3(link);
    if (!identical) action->setFileSize(record->getSize());
    return std::make_shared<GetNodeByFingerprintRequest>(action);
}

FingerprintAnswer fingerprintAnswer(const Request& request) {
    FingerprintAnswer answer;
    if (const auto action = request.getActionData()) {
        answer.error = action->getError();
        // Null when the action has no node or its node is not a MutableNodeData.
        answer.node = std::dynamic_pointer_cast<MutableNodeData>(action->getNode());
    } else {
        answer.error = Error(kUnknownError);
    }
    return answer;
}

// Null when the answer holds no node or a node that is not a MutableNodeData.
std::shared_ptr<MutableNodeData> NodeAnswer::mutableNode() const {
    return std::dynamic_pointer_cast<MutableNodeData>(node);
}

std::shared_ptr<NetworkRequest> addNodesRequest(
    std::uint64_t parent, std::shared_ptr<std::vector<std::shared_ptr<EncryptedNodeData>>> nodes,
    std::uint64_t clientId, const std::shared_ptr<MutableTransferData>& record) {
    auto action = transferRequestData(ActionType::ADD_NODES, record);
    action->setNodeId3(parent);
    return std::make_shared<AddNodesRequest>(action, std::move(nodes), clientId);
}

// Asks for the folder's children. The folder itself rides on the action as its node, and no
// transfer record is attached.
std::shared_ptr<NetworkRequest> childrenRequest(std::shared_ptr<MutableNodeData> folder) {
    auto action = std::make_shared<MutableActionData>(ActionType::GET_CHILDREN);
    action->setNodeId3(folder->getId());
    action->setFileSize(1);  // the level count of the listing
    action->setNode(std::move(folder));
    return std::make_shared<GetNodesRequest>(action);
}

// The encrypted attributes are copied into the action, `extraNumber` goes to Number1, and
// `clientId` is handed to the request.
std::shared_ptr<NetworkRequest> nodeAttributesRequest(std::shared_ptr<MutableNodeData> node,
                                                      const std::vector<std::uint8_t>& attributes,
                                                      std::int32_t extraNumber,
                                                      std::uint64_t clientId) {
    auto action = std::make_shared<MutableActionData>(ActionType::RENAME_NODE);
    action->setNodeId2(node->getId());
    action->setNode(std::move(node));
    action->setNumber1(extraNumber);
    action->setKeyMaterial(key_slot::kEncryptedAttributes, attributes);
    return std::make_shared<RenameNodeRequest>(action, clientId);
}

// Unlike fingerprintAnswer, the node is kept as its base type; mutableNode gives the mutable view.
NodeAnswer nodeAnswer(const Request& request) {
    NodeAnswer created;
    if (const auto action = request.getActionData()) {
        created.error = action->getError();
        created.node = action->getNode();
    } else {
        created.error = Error(kUnknownError);
    }
    return created;
}

}  // namespace velmora
