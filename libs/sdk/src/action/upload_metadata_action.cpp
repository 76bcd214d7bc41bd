/*
 * Attaches an encrypted local file to a node in two requests around one upload. process() resolves
 * the node, stats the file, sets the blob size and asks for an upload link through the base class.
 * The link's answer starts the upload, and onActionFinish() then marks the transfer record
 * finished, puts its token on the action and sends an AddMetadataRequest. finished() tells the two
 * answers apart by whether the action already carries a transfer record.
 */
#include "action/upload_metadata_action.h"

#include "api/api_manager.h"
#include "database/mutable_node_data.h"
#include "database/mutable_transfer_data.h"
#include "cloud/cloud.h"
#include "filesystem/libuv_filesystem.h"
#include "request/add_metadata_request.h"
#include "request/request.h"

namespace velmora {

UploadMetadataAction::UploadMetadataAction(ApiManager* manager, TaskManager* taskManager,
                                           ActionListener* listener)
    : MetadataTransferAction(manager, taskManager, listener, ActionType::UPLOAD_METADATA) {}

bool UploadMetadataAction::checkParameters(const Action& action) {
    // Node id 2 names the node that receives the metadata, on top of whatever the base requires.
    return MetadataTransferAction::checkParameters(action) && action->getNodeId2() != 0;
}

void UploadMetadataAction::process(const Action& action) {
    withNode(action, action->getNodeId2(), [this, action](std::shared_ptr<MutableNodeData> node) {
        takeNode(*action, node);
        getManager()->getFilesystem()->stat(
            action->getText5String(),
            guard().wrap([this, action](std::int32_t, std::int64_t, std::uint64_t size, bool ok) {
                if (!ok) {
                    fail(action, Error(kNotFound));
                    return;
                }
                // The announced size is that of the encrypted blob. Example: a 1000-byte file is
                // announced as 1028 bytes.
                action->setFileSize(static_cast<std::int64_t>(size) + kSealOverhead);
                requestLink(action);
            }));
    });
}

void UploadMetadataAction::finished(std::shared_ptr<Request> request) {
    auto action = request->getActionData();
    // Only an action that has been through the upload carries a transfer record, so this answer is
    // the registration's and ends the action. Any other answer, such as the link's, goes to the
    // base.
    if (action && action->getTransfer()) {
        // The registration answered: its error (or success) is the action's.
        notifyFinish(action);
        return;
    }
    MetadataTransferAction::finished(std::move(request));
}

void UploadMetadataAction::onActionFinish(std::shared_ptr<ActionData> data) {
    auto action = std::dynamic_pointer_cast<MutableActionData>(data);
    // Data that is not a MutableActionData cannot be reported, so it is dropped.
    if (!action) return;
    auto record = std::dynamic_pointer_cast<MutableTransferData>(action->getTransfer());
    const auto* token = record ? record->getToken() : nullptr;
    // A failed upload keeps its own error. An upload that reports success but has no token becomes
    // kUnknownError, so the caller never sees success with nothing registered.
    if (!action->getError().isSuccess() || !token) {
        // Nothing was stored: there is no blob to register.
        if (action->getError().isSuccess()) action->setError(Error(kUnknownError));
        notifyFinish(action);
        return;
    }
    // The record is marked finished before the registration is sent.
    record->setStatus(kTransferFinished);
    // The token is copied onto the action before the AddMetadataRequest is built from that action.
    action->setKeyMaterial(key_slot::kUploadToken, *token);
    getManager()->sendRequest(
        std::make_shared<AddMetadataRequest>(action, getManager()->getClientId()), this);
}

}  // namespace velmora
