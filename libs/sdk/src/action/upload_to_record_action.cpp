/*
 * Uploads one local regular file into the record of the current link session. The record's id
 * becomes the target, stat checks that the path exists and is a regular file, and the transfer
 * manager gets the action with this object as its listener. Progress and finish come back through
 * onActionProgress and onActionFinish and are passed on to the action's own listener.
 */
#include "action/upload_to_record_action.h"

#include "api/api_manager.h"
#include "database/mutable_node_data.h"
#include "filesystem/filesystem_callbacks.h"
#include "filesystem/libuv_filesystem.h"
#include "transfer/transfer_manager.h"

namespace velmora {

UploadToRecordAction::UploadToRecordAction(ApiManager* manager, TaskManager* taskManager,
                                           ActionListener* listener)
    : RecordSessionAction(manager, taskManager, listener, ActionType::UPLOAD_TO_RECORD) {}

void UploadToRecordAction::process(const Action& action) {
    withRecord(action, [this, action](std::shared_ptr<MutableNodeData> record) {
        // The record becomes the upload's target in node id 3 before the transfer manager sees the
        // action.
        action->setNodeId3(record->getId());
        getManager()->getFilesystem()->stat(
            action->getText5String(), guard().wrap([this, action](std::int32_t kind, std::int64_t,
                                                                  std::uint64_t size, bool ok) {
                if (!ok) {
                    fail(action, kIoError);
                    return;
                }
                // Folders and any other non-regular kind are refused; only a single file can go
                // into a record.
                if (kind != kRegularFileKind) {
                    fail(action, kWrongParameters);
                    return;
                }
                action->setFileSize(static_cast<std::int64_t>(size));
                // The kind is fixed to a file node, since only regular files get this far.
                action->setNumber1(kNodeFile);
                notifyProcessed(action);
                // Passing this object as the listener routes the upload's reports through the two
                // overrides below.
                getManager()->getTransferManager()->processTransferAction(action, this);
            }));
    });
}

void UploadToRecordAction::onActionProgress(std::shared_ptr<ActionData> action) {
    // The static cast assumes the reported data is a MutableActionData.
    notifyProgress(std::static_pointer_cast<MutableActionData>(action));
}

void UploadToRecordAction::onActionFinish(std::shared_ptr<ActionData> action) {
    notifyFinish(std::static_pointer_cast<MutableActionData>(action));
}

}  // namespace velmora
