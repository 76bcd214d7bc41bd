/*
 * Checks the target folder and the local path, stores the path's size and stat kind on the action,
 * reports it processed, then hands it to the transfer manager. When the folder's children are not
 * yet cached, a GetNodesRequest for the folder goes out first, and the hand-over happens in
 * finished() once that request succeeds. A failed stat or an unsuitable target ends the action
 * through fail() before anything is sent.
 */
#include "action/upload_action.h"

#include "api/api_manager.h"
#include "database/mutable_node_data.h"
#include "cloud/cloud.h"
#include "filesystem/libuv_filesystem.h"
#include "request/get_nodes_request.h"
#include "request/request.h"

namespace velmora {

UploadAction::UploadAction(ApiManager* manager, TaskManager* taskManager,
                           ActionListener* listener)
    : TransferHandoverAction(manager, taskManager, listener, ActionType::UPLOAD,
                             Reports::kProgressAndErrors),
      ActionRequestListener(this) {}

bool UploadAction::checkParameters(const Action& action) {
    // Text 5 is the local path and node id 3 the target folder; without either, process never
    // runs.
    return action->getText5() != nullptr && action->getNodeId3() != 0;
}

void UploadAction::process(const Action& action) {
    withNode(action, action->getNodeId3(), [this, action](std::shared_ptr<MutableNodeData> folder) {
        // A file node cannot take children, so the upload is refused before the disk is touched.
        if (folder->getType() == kNodeFile) {
            fail(action, Error(kWrongParameters));
            return;
        }
        getManager()->getFilesystem()->stat(
            action->getText5String(),
            guard().wrap([this, action, folder](std::int32_t kind, std::int64_t, std::uint64_t size,
                                                bool ok) {
                // Any stat failure, whether the path is missing or unreadable, is reported as
                // kNotFound.
                if (!ok) {
                    fail(action, Error(kNotFound));
                    return;
                }
                // Size and kind are set before notifyProcessed, so whoever reads the action at
                // that report already sees them.
                action->setFileSize(static_cast<std::int64_t>(size));
                action->setNumber1(kind);
                notifyProcessed(action);
                // With the children already cached, the transfer can start at once; otherwise they
                // are loaded first.
                if (folder->isFull()) {
                    handToTransferManager(action);
                } else {
                    loadChildrenThenUpload(action);
                }
            }));
    });
}

void UploadAction::loadChildrenThenUpload(const Action& action) {
    // The request reads its level count from the file size field, which holds the upload's
    // size: one level for the time the request is built.
    const auto size = action->getFileSize();
    // Example: for a 5000000-byte upload the field goes 5000000, then 1 while the request is
    // built, then back to 5000000. It is restored before sending, so the transfer later sees the
    // real size.
    action->setFileSize(1);
    auto request = std::make_shared<GetNodesRequest>(action);
    action->setFileSize(size);
    getManager()->sendRequest(std::move(request), this);
}

void UploadAction::finished(std::shared_ptr<Request> request) {
    auto action = request->getActionData();
    // A request that carries no action leaves nothing to finish.
    if (!action) return;
    if (!action->getError().isSuccess()) {
        // Without the children the upload cannot tell new names from existing ones.
        notifyFinish(action);
        return;
    }
    handToTransferManager(action);
}

}  // namespace velmora
