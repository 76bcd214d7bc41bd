/*
 * Hands a node to the transfer manager to be downloaded as one ZIP archive. The node is looked up
 * and its local target completed, and the node's size is stored as the file size before the
 * processed notice and the handover.
 */
#include "action/download_zip_action.h"

#include "database/mutable_node_data.h"

namespace velmora {

DownloadZipAction::DownloadZipAction(ApiManager* manager, TaskManager* taskManager,
                                     ActionListener* listener)
    : TransferHandoverAction(manager, taskManager, listener, ActionType::DOWNLOAD_ZIP,
                             Reports::kProgress),
      ActionRequestListener(this) {}

bool DownloadZipAction::checkParameters(const Action& action) {
    // Both the node and the local target are required; unlike DOWNLOAD, this action has no link
    // form.
    return action->getNodeId2() != 0 && action->getText5() != nullptr;
}

void DownloadZipAction::process(const Action& action) {
    withNode(action, action->getNodeId2(), [this, action](std::shared_ptr<MutableNodeData> node) {
        if (!completeTargetPath(*action, *node)) {
            fail(action, Error(kWrongParameters));
            return;
        }
        takeNode(*action, node);
        action->setFileSize(node->getSize());
        notifyProcessed(action);
        handToTransferManager(action);
    });
}

}  // namespace velmora
