#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "cloud/cloud.h"
#include "transfer/transfer_action_base.h"

namespace velmora {

class MutableNodeData;

// Downloads a cloud folder tree (node id 2 of a DOWNLOAD action, read from the node cache) into
// the local folder text 5: each folder becomes a local folder, each file one download record.
// A node whose name could leave the chosen folder (see isSafeNodeName) is skipped. The action
// finishes once no folder step or file is outstanding, with the error of the first failed file
// or step (number 3 counts them).
//
// The walk lists a few folders at a time and turns their children into records only while
// fewer than kWalkAhead files are on their way, so a tree of any size holds about that many
// records and a few folders' listings at a time.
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
    // A folder found by the walk and not listed yet.
    struct Folder {
        std::uint64_t nodeId = 0;
        std::string path;
    };
    // The children of a listed folder the walk has yet to reach.
    struct Listing {
        std::shared_ptr<Cloud::NodeList> children;
        std::string path;
        std::size_t next = 0;
    };

    // Creates the local folder and lists its children; one pending folder step.
    void downloadFolder(std::uint64_t nodeId, const std::string& path);
    void downloadFile(const MutableNodeData& node, const std::string& path);
    // Lists further folders and makes records of listed files as far as the limits allow.
    void walkOn();
    void checkProgress();

    std::int64_t pendingFolders_ = 0;
    std::deque<Folder> folders_;
    std::deque<Listing> listings_;
};


}  // namespace velmora
