#pragma once
#include <memory>
#include <string>

#include "transfer/backup_folder_transfer_action.h"

namespace velmora {

// A backup run whose local item is one file (text 5 of the BACKUP action): like a folder run,
// a new snapshot under the backup (node id 2) holds the file, so the backup's snapshots all
// read the same way. The action finishes with the file's own error when its upload failed.
class BackupFileTransferAction : public BackupFolderTransferAction {
public:
    BackupFileTransferAction(TransferManager& manager, std::shared_ptr<MutableActionData> action,
                             ActionListener* callerListener);
    ~BackupFileTransferAction() override;

    void onTransferStart(std::shared_ptr<MutableTransferData> transfer) override;
    void onTransferProgress(std::shared_ptr<MutableTransferData> transfer) override;
    void onTransferFinish(std::shared_ptr<MutableTransferData> transfer) override;

protected:
    void uploadLocalItem(const std::string& path) override;
    Error runError() const override;

private:
    Error fileError_;
};

}  // namespace velmora
