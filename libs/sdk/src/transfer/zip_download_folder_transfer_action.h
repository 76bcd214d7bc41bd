#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "transfer/tree_walk.h"
#include "transfer/zip_transfer_action_base.h"

namespace velmora {

class MutableNodeData;

// Downloads a cloud folder tree (node id 2) into one new archive text 5 + ".zip": one entry per
// file, a folder entry per empty folder, entry names relative to the folder above text 5. A node
// whose name is not a safe entry name (see isSafeNodeName) is left out and counted as a failure.
// A failed file ends the whole download: the remaining records are dropped and the archive is
// aborted, so no archive holds a failed file or misses one.
//
// The tree is walked twice, each time as a TreeWalk. The first walk (status 0) only lists the
// folders, and writes the entry of each empty folder as its listing comes in: no record exists
// yet, so no file entry is open, and every folder entry comes before the first file's. The
// second walk (status 1) makes the files' records, each as the walk reaches it, so a tree of any
// size holds about kWalkAhead records at a time; their entries follow in the walk's order.
class ZipDownloadFolderTransferAction : public ZipTransferActionBase, private TreeWalk::Walker {
public:
    ZipDownloadFolderTransferAction(TransferManager& manager,
                                    std::shared_ptr<MutableActionData> action,
                                    ActionListener* callerListener);
    ~ZipDownloadFolderTransferAction() override;

    // None while an entry is being written: the archive takes one entry at a time, so a
    // second record waits for the finish of the first, whose pass then starts it.
    std::shared_ptr<MutableTransferData> getNextTransfer(bool& waiting) override;
    void onTransferStart(std::shared_ptr<MutableTransferData> transfer) override;
    void onTransferProgress(std::shared_ptr<MutableTransferData> transfer) override;
    void onTransferFinish(std::shared_ptr<MutableTransferData> transfer) override;
    void cancel() override;
    std::int64_t pendingAsyncRequests() const override {
        return activeFiles_ + pendingZip_ + pendingFolders_;
    }

private:
    void listFolder(std::uint64_t nodeId, const std::string& path) override;
    void walkFile(const MutableNodeData& node, const std::string& path) override;
    bool walkable(const MutableNodeData& child) override;
    std::int64_t listingsUnderWay() const override { return pendingFolders_; }
    std::int64_t filesUnderWay() const override { return activeFiles_; }
    bool walkEnded() const override { return isFinished() || failed_; }
    // A folder's listing came in.
    void onListing(std::shared_ptr<TreeWalk::Children> children, std::uint64_t nodeId,
                   const std::string& path);
    void checkProgress();
    std::string entryName(const std::string& path) const { return path.substr(prefix_.size()); }
    std::string entryOf(const std::shared_ptr<MutableTransferData>& transfer) override {
        return entries_[transfer];
    }

    std::map<std::shared_ptr<MutableTransferData>, std::string> entries_;
    std::string prefix_;
    std::int64_t pendingFolders_ = 0;
    // The walk of the folders, then the walk of the files.
    std::unique_ptr<TreeWalk> walk_;
    bool walkingFiles_ = false;
    // A file failed: listings still under way add nothing more.
    bool failed_ = false;
    // A record runs, from its start to its finish, and has the archive's open entry.
    bool entryRunning_ = false;
};

}  // namespace velmora
