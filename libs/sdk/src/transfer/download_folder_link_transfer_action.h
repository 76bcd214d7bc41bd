#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "transfer/transfer_action_base.h"
#include "transfer/tree_walk.h"

namespace velmora {

class LinkSessionClient;
class MutableNodeData;

// Downloads the folder behind a share link (text 7 of a DOWNLOAD action whose number 1 is 21 or 45)
// into the local folder text 5. The folder belongs to someone else, so it opens a second, private
// session on the link (LinkSessionClient: its own loop and API manager), reads the shared tree
// there (login, root, one listing per folder), and hands each file to this SDK's download processor
// with the link session attached to the record. Remote names that could leave the chosen folder
// (isSafeNodeName) are skipped and counted. The action finishes with the error of the first failed
// file or step (number 3 counts them); a failed login, root or listing step ends the whole download
// with that step's error, and every unfinished record, running or waiting, is ended (error
// kCancelled). The tree is walked as a TreeWalk: a tree of any size holds about kWalkAhead records
// and a few folders' listings at a time.
//
// The link session ends with a local logout and a DESTROY step, once per object; then the
// session is handed to the API manager's teardown thread, where its loop is stopped and joined
// and its manager deleted: no loop waits for a join, and the session is never deleted inside
// its own callback. The object stops (and its queue may delete it) only once that is done; a
// session still open when the object goes is handed over the same way.
//
// Threads: SDK loop only; the link session's results arrive as tasks posted to it.
class DownloadFolderLinkTransferAction : public TransferActionBase, private TreeWalk::Walker {
public:
    DownloadFolderLinkTransferAction(TransferManager& manager, std::shared_ptr<MutableActionData> action,
                                     ActionListener* callerListener);
    ~DownloadFolderLinkTransferAction() override;

    // The status stays as it is and the record is not stored when a record starts.
    void onTransferStart(std::shared_ptr<MutableTransferData> transfer) override { (void)transfer; }
    void onTransferProgress(std::shared_ptr<MutableTransferData> transfer) override;
    void onTransferFinish(std::shared_ptr<MutableTransferData> transfer) override;
    // Cancels the records and logs out of the link session.
    void cancel() override;
    std::int64_t pendingAsyncRequests() const override {
        return activeFiles_ + pendingListings_ + pendingLinkOperations_;
    }

private:
    // A link-session step has ended (SDK loop).
    void onStep(const std::shared_ptr<MutableActionData>& step);
    // The walk's side of a step that ended well.
    void continueWalk(const MutableActionData& step);
    // Creates the local folder, then lists it in the link session; one pending listing.
    void listFolder(std::uint64_t nodeId, const std::string& path) override;
    void walkFile(const MutableNodeData& node, const std::string& path) override;
    bool walkable(const MutableNodeData& child) override { return safeChild(child); }
    std::int64_t listingsUnderWay() const override { return pendingListings_; }
    std::int64_t filesUnderWay() const override { return activeFiles_; }
    bool walkEnded() const override { return isFinished() || loggingOut_; }
    void checkProgress();
    // A login, root or listing step failed: the download ends with its error.
    void failStep(Error error);
    // Ends every unfinished record, running ones included (error kCancelled).
    void endUnfinishedRecords();
    // Logs out of the link session, once.
    void startLogout();
    // The run's end: the caller is told once the link session is closed (at once without one).
    void finishAfterLogout();
    // endedMeanwhile, also while the session is closing after the walk ended.
    bool endedOrEnding(std::int64_t& counter);
    void runStep(std::int32_t type, const std::function<void(MutableActionData&)>& fill = {});

    std::unique_ptr<LinkSessionClient> link_;
    // The walk of the shared tree, from its root once the root is known.
    std::unique_ptr<TreeWalk> walk_;
    std::string linkSession_;
    std::int64_t pendingListings_ = 0;
    std::int64_t pendingLinkOperations_ = 0;
    bool loggingOut_ = false;
    bool finishOnClose_ = false;
};

}  // namespace velmora
