#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "transfer/upload_folder_transfer_action.h"

namespace velmora {

// The name of a snapshot of `backupName` started at `start` (seconds since 1970), from the
// local time: "Docs - 2024_03_05 14_07_09".
std::string snapshotName(const std::string& backupName, std::int64_t start);

// One run of a backup (node id 2 of a BACKUP action): a new snapshot node under the backup,
// the backup's local folder uploaded into it, the snapshot's counters kept, and its final state
// (status 0, or 18 once a file failed, or 16 when cancelled; finish time) stored on the server.
// The action finishes only after that final state was stored; when storing it fails the action
// finishes with the request's error, since the server still shows the snapshot incomplete.
//
// A run whose backup already runs finishes with error kServerIsBusy; a backup node missing from the
// cache with error kNotFound. A cancel before the snapshot exists finishes at once; a snapshot that
// the server creates after that is stored as cancelled, so nothing is left incomplete.
class BackupFolderTransferAction : public UploadFolderTransferAction {
public:
    BackupFolderTransferAction(TransferManager& manager, std::shared_ptr<MutableActionData> action,
                               ActionListener* callerListener);
    ~BackupFolderTransferAction() override;

    void onTransferFinish(std::shared_ptr<MutableTransferData> transfer) override;
    void cancel() override;

protected:
    // The local item of the run, uploaded into the snapshot; ends the root's folder step.
    virtual void uploadLocalItem(const std::string& path);
    // The path the run backs up: the backup's own local path (the item BACKUP examined; a
    // scheduled run's text 5 is the backup's name), text 5 only for a backup without one.
    std::string localPath(const MutableNodeData& backup) const;
    // The error the action finishes with once the final state is stored.
    virtual Error runError() const;
    std::shared_ptr<MutableNodeData> snapshot() const { return snapshot_; }

    void checkProgress() override;
    void onFolderCreated() override;
    void onStepFailed(Error error) override;
    bool loadsChildren() const override { return false; }
    const char* finishedLine() const override { return "[bfta] Transfer action is finished"; }

private:
    void start(std::shared_ptr<MutableNodeData> backup);
    void createSnapshot(std::shared_ptr<MutableNodeData> backup);
    void snapshotCreated(NodeAnswer created);
    // Stores the snapshot's state; `cancelled` sends it as the cancel's (number 1 = 1).
    void storeSnapshot(bool cancelled);
    void snapshotStored(Error error);

    std::shared_ptr<MutableNodeData> snapshot_;
    std::string localPath_;
    bool cancelling_ = false;
    bool storing_ = false;
};

}  // namespace velmora
