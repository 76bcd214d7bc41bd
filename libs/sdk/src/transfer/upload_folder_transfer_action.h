#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "transfer/transfer_action_base.h"

namespace velmora {

class MutableNodeData;
class NetworkRequest;
class Request;
struct NodeAnswer;
struct NodeCreation;

// Uploads a local folder tree under a cloud folder (node id 3 of the action, the local folder
// in its text 5): each local folder becomes a folder node (an existing folder of the same name
// is reused), each file one upload record. A name that already exists as a node is skipped by
// design and is no failure. The action finishes once no folder step, stat or file is
// outstanding, with the error of the first failed file or folder step (number 3 counts them).
//
// Symbolic links are never followed into folders: a link to a folder is skipped (logged), so a
// link back up the tree cannot make the walk endless; a link to a file uploads the file.
//
// The walk keeps each listed folder's names and looks at them only while fewer than kWalkAhead
// files are on their way, so a tree of any size holds about that many records at a time.
class UploadFolderTransferAction : public TransferActionBase {
public:
    UploadFolderTransferAction(TransferManager& manager, std::shared_ptr<MutableActionData> action,
                               ActionListener* callerListener);
    ~UploadFolderTransferAction() override;

    void onTransferStart(std::shared_ptr<MutableTransferData> transfer) override;
    void onTransferProgress(std::shared_ptr<MutableTransferData> transfer) override;
    void onTransferFinish(std::shared_ptr<MutableTransferData> transfer) override;
    void cancel() override;
    std::int64_t pendingAsyncRequests() const override {
        return activeFiles_ + pendingFolders_ + pendingStats_ + pendingRequests_;
    }

protected:
    // For subclasses that start their own way.
    struct Deferred {};
    UploadFolderTransferAction(TransferManager& manager, std::shared_ptr<MutableActionData> action,
                               ActionListener* callerListener, Deferred);

    void uploadFolder(const std::string& path, std::uint64_t parentId);
    // Lists the local folder into the cloud folder `folder`; ends one pending folder step.
    void scanFolder(const std::string& path, std::shared_ptr<MutableNodeData> folder);
    void uploadFile(const std::string& path, std::int64_t size, std::uint64_t parentId);
    // Sends `request` with a guarded callback, counted in the pending requests.
    void send(std::shared_ptr<NetworkRequest> request,
              std::function<void(std::shared_ptr<Request>)> done);
    // The node creation step with this action's guard; its request counts as pending.
    void createNodes(const NodeCreation& creation, std::function<bool(bool)> encrypted,
                     std::function<void(NodeAnswer)> created);
    // Walks on as far as the files on their way allow, then finishes when nothing is left.
    virtual void checkProgress();
    // Looks at the next listed names while fewer than kWalkAhead files are on their way.
    void walkOn();
    // No folder step, listed name, stat or file is outstanding.
    bool walkDone() const;
    // A folder node was created during the walk.
    virtual void onFolderCreated() {}
    // A folder step failed (creation, listing, stat): counted as a failure of the action.
    virtual void onStepFailed(Error error) { countFailure(error); }
    // Whether an existing folder's children are loaded before its listing is compared.
    virtual bool loadsChildren() const { return true; }
    virtual const char* finishedLine() const { return "[ufta] Transfer action is finished"; }
    // The node-creation and final-state requests of a subclass are counted here.
    std::int64_t pendingRequests_ = 0;
    std::int64_t pendingFolders_ = 0;
    std::int64_t pendingStats_ = 0;

private:
    // The names of a listed folder the walk has yet to look at.
    struct Listing {
        std::string path;
        std::uint64_t folderId = 0;
        std::vector<std::string> names;
        std::size_t next = 0;
    };

    void statEntry(const std::string& path, std::uint64_t folderId);
    void folderFound(const std::string& path, std::shared_ptr<MutableNodeData> node);
    void createFolder(const std::string& path, const std::string& name, std::uint64_t parentId);
    // A folder whose subtree cannot be uploaded: counted as a failure with `error` (an answer
    // that succeeded without its node counts as kUnknownError), and the walk goes on.
    void folderFailed(Error error);
    void entryFound(const std::string& path, std::uint64_t folderId, std::int32_t kind,
                    std::int64_t size);

    std::deque<Listing> listings_;
};

}  // namespace velmora
