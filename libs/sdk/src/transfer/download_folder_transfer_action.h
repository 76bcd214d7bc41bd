#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "transfer/transfer_action_base.h"

namespace velmora {

class MutableNodeData;

// Downloads a cloud folder tree (node id 2 of a DOWNLOAD action, read from the node cache) into
// the local folder text 5: each folder becomes a local folder, each file one download record.
// A node whose name could leave the chosen folder (see isSafeNodeName) is skipped. The action
// finishes once no folder step or file is outstanding, with the error of the first failed file
// or step (number 3 counts them).
class DownloadFolderTransferAction : public TransferActionBase {
public:
    DownloadFolderTransferAction(TransferManager& manager, std::shared_ptr<MutableActionData> action,
                                 ActionListener* callerListener);
    ~DownloadFolderTransferAction() override;

    // The status stays as it is and the record is not stored when a record starts.
    void onTransferStart(std::shared_ptr<MutableTransferData> transfer) override { (void)transfer; }
    void onTransferProgress(std::shared_ptr<MutableTransferData> transfer) override;
    void onTransferFinish(std::shared_ptr<MutableTransferData> transfer) override;
    void cancel() override;
    std::int64_t pendingAsyncRequests() const override { return activeFiles_ + pendingFolders_; }

private:
    void downloadFolder(std::uint64_t nodeId, const std::string& path);
    void downloadFile(const MutableNodeData& node, const std::string& path);
    void checkProgress();

    std::int64_t pendingFolders_ = 0;
};


}  // namespace velmora
