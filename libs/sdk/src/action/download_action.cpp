/*
 * Starts a download either from a cached node or from a share link. For a node, the local target
 * is completed and the node goes straight to the transfer manager. For a link, the parsed link is
 * written into the action and a download request is sent. finished then rebuilds a node from the
 * answer's fields and key material, decrypts its attributes and requires a content hash for a
 * non-empty file. Only after that does it hand the node over.
 */
#include "action/download_action.h"

#include "action/share_link.h"
#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/download_request.h"
#include "request/request.h"
#include "velmora/log_site.h"

namespace velmora {

DownloadAction::DownloadAction(ApiManager* manager, TaskManager* taskManager,
                               ActionListener* listener)
    : TransferHandoverAction(manager, taskManager, listener, ActionType::DOWNLOAD,
                             Reports::kProgress),
      ActionRequestListener(this) {}

bool DownloadAction::checkParameters(const Action& action) {
    // Either a node id or a link text names the source; text 5, the local target, is needed in
    // both cases.
    return (action->getNodeId2() != 0 || action->getText7() != nullptr) &&
           action->getText5() != nullptr;
}

void DownloadAction::process(const Action& action) {
    // A link text takes precedence when both a link and a node id are given.
    if (action->getText7()) {
        downloadLink(action);
        return;
    }
    withNode(action, action->getNodeId2(), [this, action](std::shared_ptr<MutableNodeData> node) {
        // The target is completed before the node is taken, so a refused name stops the action
        // with nothing handed over.
        if (!completeTargetPath(*action, *node)) {
            fail(action, Error(kWrongParameters));
            return;
        }
        takeNode(*action, node);
        notifyProcessed(action);
        handToTransferManager(action);
    });
}

void DownloadAction::downloadLink(const Action& action) {
    const auto link = parseShareLink(action->getText7String());
    if (!link) {
        fail(action, Error(kWrongParameters));
        return;
    }
    takeLink(*action, *link);
    sendRequest(action, std::make_shared<DownloadRequest>(action));
}

void DownloadAction::finished(std::shared_ptr<Request> request) {
    auto action = request->getActionData();
    if (!action) return;
    // A refused link request ends the action with the error it already carries.
    if (!action->getError().isSuccess()) {
        notifyFinish(action);
        return;
    }
    // The node is assembled only from what the answer put into the action: id, type, size, scheme
    // and key material.
    auto node = std::make_shared<MutableNodeData>();
    node->setId(action->getNodeId2());
    node->setType(action->getNumber1());
    node->setSize(action->getFileSize());
    node->setScheme(action->getCryptoScheme());
    const auto* key = action->getKeyMaterial(key_slot::kKey);
    if (key) node->setKey(key->data(), key->size());
    if (const auto* metadata = action->getKeyMaterial(key_slot::kMetadata)) {
        node->setMetadata(metadata->data(), metadata->size());
    }
    const auto* sent = action->getKeyMaterial(key_slot::kAttributes);
    // The attributes are copied into a shared buffer that the callback captures, so the buffer
    // lives as long as the decryption needs it; without sent attributes, null is passed instead.
    auto attributes = std::make_shared<std::vector<std::uint8_t>>(
        sent ? *sent : std::vector<std::uint8_t>());
    cloud().decryptAttributes(
        action->getCryptoScheme(), sent ? attributes.get() : nullptr, node,
        guard().wrap([this, action, node, attributes](bool ok) {
            if (!ok) {
                fail(action, Error(kCryptographicError), true);
                return;
            }
            // The hash in the attributes is all that tells a file link's bytes from any
            // others: a file with content and no hash could only pass unverified.
            if (node->getType() == kNodeFile && node->getSize() != 0 && !node->getFullHash()) {
                logAt("velmora::DownloadAction::finished", spdlog::level::err,
                      "[action][{}] File link without a content hash", action->getTypeName());
                fail(action, Error(kUnknownError), true);
                return;
            }
            // The target can only be completed now, because the node's name is known only after
            // the attributes are decrypted.
            if (!completeTargetPath(*action, *node)) {
                fail(action, Error(kWrongParameters), true);
                return;
            }
            action->setNode(node);
            // The content hash of the link's node is what the downloaded data must match: a
            // record that arrives with its link never asks for it again.
            if (const auto* hash = node->getFullHash()) {
                action->setKeyMaterial(key_slot::kFullHash, *hash);
            }
            handToTransferManager(action);
        }));
}

}  // namespace velmora
