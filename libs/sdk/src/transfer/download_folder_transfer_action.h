#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/cloud.h"
#include "transfer/transfer_action_base.h"
#include "transfer/tree_walk.h"

namespace velmora {

class MutableNodeData;

// Downloads a cloud folder tree (node id 2 of a DOWNLOAD action, read from the node cache) into
// the local folder text 5: each folder becomes a local folder, each file one download record.
// A node whose name could leave the chosen folder (see isSafeNodeName) is skipped. The action
// finishes once no folder step or file is outstanding, with the error of the first failed file
// or step (number 3 counts them).
//
// The tree is walked as a TreeWalk: a tree of any size holds about kWalkAhead records and a
// few folders' listings at a time.
class DownloadFolderTransferAction : public TransferActionBase, private TreeWalk::Walker {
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
    // Creates the local folder and lists its children; one pending folder step.
    void listFolder(std::uint64_t nodeId, const std::string& path) override;
    void walkFile(const MutableNodeData& node, const std::string& path) override;
    bool walkable(const MutableNodeData& child) override { return safeChild(child); }
    std::int64_t listingsUnderWay() const override { return pendingFolders_; }
    std::int64_t filesUnderWay() const override { return activeFiles_; }
    bool walkEnded() const override { return isFinished(); }
    void checkProgress();

    std::int64_t pendingFolders_ = 0;
    TreeWalk walk_;
};


}  // namespace velmora
