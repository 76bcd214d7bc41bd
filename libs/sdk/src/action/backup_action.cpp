/*
 * Starts a backup run in steps that each answer later. The backup node is looked up in the cloud
 * cache, its local path is examined on the filesystem, the device and the running mark are
 * checked, and only then is the action handed to the transfer manager. Each failing step ends the
 * action through fail with its own error, checked in this order: wrong parameters, not found,
 * forbidden, busy.
 */
#include "action/backup_action.h"

#include "api/api_manager.h"
#include "backup/backup_manager.h"
#include "database/mutable_node_data.h"
#include "cloud/cloud.h"
#include "filesystem/libuv_filesystem.h"
#include "velmora/log_site.h"

namespace velmora {

BackupAction::BackupAction(ApiManager* manager, TaskManager* taskManager,
                           ActionListener* listener)
    : TransferHandoverAction(manager, taskManager, listener, ActionType::BACKUP,
                             Reports::kProgressAndErrors),
      ActionRequestListener(this) {}

void BackupAction::process(const Action& action) {
    cloud().getNodeById(action->getNodeId2(), guard().wrap([this, action](Cloud::NodePtr backup) {
        if (!backup || backup->getType() != kNodeBackup) {
            fail(action, Error(kWrongParameters));
            return;
        }
        // A node without a local path is examined as an empty path.
        const char* path = backup->getLpath();
        getManager()->getFilesystem()->stat(
            path ? path : "", guard().wrap([this, action, backup](std::int32_t kind, std::int64_t,
                                                                  std::uint64_t size, bool ok) {
                if (!ok) {
                    fail(action, Error(kNotFound));
                    return;
                }
                BackupManager& backups = *getManager()->getBackupManager();
                auto device = backups.getCurrentDevice();
                // The device is checked before the mark is taken, so an action refused for its
                // device never holds the backup's running mark.
                if (!device || device->getId() != backup->getParent()) {
                    fail(action, Error(kForbidden));
                    return;
                }
                // Marking is the check: it fails while another run holds the mark.
                if (!backups.setBackupRunning(*action)) {
                    logAt("velmora::BackupAction::process", spdlog::level::warn,
                          "Skipping backup because it's already running");
                    fail(action, Error(kServerIsBusy));
                    return;
                }
                action->setNode(backup);
                action->setFileSize(static_cast<std::int64_t>(size));
                action->setNumber1(kind);
                // Processed goes out here; the finish is left to the transfer run.
                notifyProcessed(action);
                handToTransferManager(action);
            }));
    }));
}

}  // namespace velmora
