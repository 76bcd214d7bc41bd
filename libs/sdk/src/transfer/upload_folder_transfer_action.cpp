/*
 * Uploads a local folder tree into a cloud folder. Each local folder is matched by name under its
 * cloud parent or created, and its entries are listed and stat'ed. Files become queued transfer
 * records, and subfolders repeat the same steps. Counters for folders, stats, files and requests
 * track outstanding work; walkOn starts stats from listings_ in order within kWalkAhead, and
 * checkProgress, run after each step, ends the action once walkDone holds.
 */
#include "transfer/upload_folder_transfer_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "database/mutable_transfer_data.h"
#include "filesystem/libuv_filesystem.h"
#include "transfer/node_creation.h"
#include "transfer/request_callback.h"
#include "transfer/transfer_crypto.h"
#include "transfer/transfer_manager.h"
#include "transfer/transfer_requests.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
constexpr const char* kUploadFolderTransferActionSite = "velmora::UploadFolderTransferAction";

// The last name of a local path; trailing separators do not count.
std::string lastName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // "/a/b//" loses its trailing slashes and gives "b"; a path without a slash is returned whole,
    // and "/" gives an empty name.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

UploadFolderTransferAction::UploadFolderTransferAction(TransferManager& manager,
                                                       std::shared_ptr<MutableActionData> action,
                                                       ActionListener* callerListener)
    : UploadFolderTransferAction(manager, action, callerListener, Deferred{}) {
    // Starts at once: the action's text5 string is the local folder and its nodeId3 the cloud
    // parent.
    uploadFolder(action->getText5String(), action->getNodeId3());
}

// Builds the action without starting any folder.
UploadFolderTransferAction::UploadFolderTransferAction(TransferManager& manager,
                                                       std::shared_ptr<MutableActionData> action,
                                                       ActionListener* callerListener, Deferred)
    : TransferActionBase(manager, std::move(action), callerListener, kUpload) {}

UploadFolderTransferAction::~UploadFolderTransferAction() {
    logAt(kUploadFolderTransferActionSite, spdlog::level::debug,
          "Deleting UploadFolderTransferAction");
}

void UploadFolderTransferAction::send(std::shared_ptr<NetworkRequest> request,
                                      std::function<void(std::shared_ptr<Request>)> done) {
    // Each request counts in pendingRequests_ until its answer callback lowers it; walkDone does
    // not look at this counter.
    ++pendingRequests_;
    api().sendRequest(std::move(request),
                      RequestCallback::make(api().getLoop(), guard(std::move(done))));
}

void UploadFolderTransferAction::createNodes(const NodeCreation& creation,
                                             std::function<bool(bool)> encrypted,
                                             std::function<void(NodeAnswer)> created) {
    // Node requests of a creation go through send, so they are counted too, and the encryption's
    // completion is wrapped in guard like every other callback.
    creation.run(
        nodeCrypto(),
        [this](TransferCrypto::EncryptedListDone body) -> TransferCrypto::EncryptedListDone {
            return guard(std::move(body));
        },
        [this](std::shared_ptr<NetworkRequest> request,
               std::function<void(const Request&)> answered) {
            send(std::move(request), [answered = std::move(answered)](
                                         std::shared_ptr<Request> finished) { answered(*finished); });
        },
        std::move(encrypted), std::move(created));
}

void UploadFolderTransferAction::uploadFolder(const std::string& path, std::uint64_t parentId) {
    const auto name = lastName(path);
    // The folder counts in pendingFolders_ until its entries are listed, or until it is skipped or
    // fails.
    ++pendingFolders_;
    cloud().getNodeByName(parentId, name, guard([this, path, name, parentId](
                                                                    Cloud::NodePtr node) {
        if (endedMeanwhile(pendingFolders_, finishedLine())) return;
        // No node of that name exists under the parent, so a new folder is made.
        if (!node) {
            createFolder(path, name, parentId);
            return;
        }
        if (node->getType() == kNodeFile) {
            // Skipped by design: an existing node keeps its name; this is no failure.
            logAt(kUploadFolderTransferActionSite, spdlog::level::err,
                  "A file with the name of the new folder already exists");
            // Releasing the folder here still lets the walk finish.
            --pendingFolders_;
            checkProgress();
            return;
        }
        logAt(kUploadFolderTransferActionSite, spdlog::level::debug, "Folder already exist");
        // An existing folder is reused; entries whose names it already holds are skipped later.
        folderFound(path, std::move(node));
    }));
}

void UploadFolderTransferAction::folderFound(const std::string& path,
                                             std::shared_ptr<MutableNodeData> node) {
    // Children are fetched from the service only when the action loads children and the cached
    // folder is not full; otherwise the local listing starts at once.
    if (!loadsChildren() || node->isFull()) {
        scanFolder(path, std::move(node));
        return;
    }
    send(childrenRequest(node), [this, path](std::shared_ptr<Request> request) {
        --pendingRequests_;
        if (endedMeanwhile(pendingFolders_, finishedLine())) return;
        const auto loaded = nodeAnswer(*request);
        auto folder = loaded.mutableNode();
        // Success needs both no error and a node in the answer.
        if (!loaded.error.isSuccess() || !folder) {
            logAt(kUploadFolderTransferActionSite, spdlog::level::err,
                  "[ufta] Unable to load the children of: {}", path);
            folderFailed(loaded.error);
            return;
        }
        scanFolder(path, std::move(folder));
    });
}

void UploadFolderTransferAction::createFolder(const std::string& path, const std::string& name,
                                              std::uint64_t parentId) {
    // The folder is made with the action's crypto scheme under the cloud parent, as a one-node
    // list.
    auto folder = std::make_shared<MutableNodeData>();
    folder->setType(kNodeFolder);
    folder->setName(name);
    folder->setScheme(getAction()->getCryptoScheme());
    folder->setParent(parentId);
    NodeCreation creation;
    creation.nodes = std::make_shared<TransferCrypto::NodeList>(1, folder);
    creation.parent = parentId;
    creation.clientId = api().getClientId();
    createNodes(
        creation,
        [this, path](bool encrypted) {
            // An ended action and a failed encryption both answer false; only the failure case
            // releases the folder, through folderFailed.
            if (endedMeanwhile(pendingFolders_, finishedLine())) return false;
            if (!encrypted) {
                logAt(kUploadFolderTransferActionSite, spdlog::level::err,
                      "[ufta] Unable to encrypt the folder: {}", path);
                folderFailed(Error(kCryptographicError));
                return false;
            }
            return true;
        },
        [this, path](NodeAnswer created) {
            // The add-nodes request sent through send is answered here, so its count drops first.
            --pendingRequests_;
            if (endedMeanwhile(pendingFolders_, finishedLine())) return;
            auto node = created.mutableNode();
            if (!created.error.isSuccess() || !node) {
                // The subtree cannot be placed anywhere: it is skipped and counted.
                logAt(kUploadFolderTransferActionSite, spdlog::level::err,
                      "[ufta] Unable to create folder: {}", path);
                folderFailed(created.error);
                return;
            }
            onFolderCreated();
            scanFolder(path, std::move(node));
        });
}

void UploadFolderTransferAction::folderFailed(Error error) {
    // A failure without an error code still counts, as kUnknownError.
    onStepFailed(error.isSuccess() ? Error(kUnknownError) : error);
    --pendingFolders_;
    checkProgress();
}

void UploadFolderTransferAction::scanFolder(const std::string& path,
                                            std::shared_ptr<MutableNodeData> folder) {
    const std::uint64_t folderId = folder->getId();
    api().getFilesystem()->scandir(
        path, guard(
                  [this, path, folderId](std::unique_ptr<std::vector<std::string>> entries) {
            if (endedMeanwhile(pendingFolders_, finishedLine())) return;
            // A folder that cannot be listed counts as an I/O failure but is still released below.
            if (!entries) {
                logAt(kUploadFolderTransferActionSite, spdlog::level::err,
                      "[ufta] Unable to get child files: {}", path);
                onStepFailed(Error(kIoError));
            } else if (!entries->empty()) {
                listings_.push_back(Listing{path, folderId, std::move(*entries)});
            }
            // The folder is released only after its names are in listings_, so walkDone cannot
            // hold while they wait.
            --pendingFolders_;
            checkProgress();
        }));
}

void UploadFolderTransferAction::walkOn() {
    // After the action finished, names not yet stat'ed are dropped.
    if (isFinished()) {
        listings_.clear();
        return;
    }
    // Stats in flight plus files under way stay below kWalkAhead, which bounds the work started at
    // once whatever the folder's size.
    while (!listings_.empty() && activeFiles_ + pendingStats_ < kWalkAhead) {
        // The listing moves on before the stat starts, so a stat that answers at once finds
        // the walk where it is.
        auto& listing = listings_.front();
        const std::string path = listing.path + "/" + listing.names[listing.next];
        const std::uint64_t folderId = listing.folderId;
        // A listing of three names leaves the queue as its third is taken.
        if (++listing.next == listing.names.size()) listings_.pop_front();
        statEntry(path, folderId);
    }
}

bool UploadFolderTransferAction::walkDone() const {
    // Requests in flight are not counted; the walk is done when no folder, file, stat or listed
    // name is left.
    return pendingFolders_ == 0 && activeFiles_ == 0 && pendingStats_ == 0 && listings_.empty();
}

void UploadFolderTransferAction::statEntry(const std::string& path, std::uint64_t folderId) {
    ++pendingStats_;
    api().getFilesystem()->linkStat(
        path, guard([this, path, folderId](std::int32_t kind, std::int64_t, std::uint64_t size,
                                           bool ok) {
            if (endedMeanwhile(pendingStats_, finishedLine())) return;
            if (!ok) {
                logAt(kUploadFolderTransferActionSite, spdlog::level::err,
                      "[ufta] Unable to get file data: {}", path);
                onStepFailed(Error(kIoError));
            } else {
                entryFound(path, folderId, kind, static_cast<std::int64_t>(size));
            }
            // The stat counter drops only after entryFound has counted the work it started, so
            // checkProgress never sees every counter at zero in between.
            --pendingStats_;
            checkProgress();
        }));
}

void UploadFolderTransferAction::entryFound(const std::string& path, std::uint64_t folderId,
                                            std::int32_t kind, std::int64_t size) {
    // Regular files and folders are taken, links are resolved below, and anything else is skipped
    // without counting a failure.
    switch (kind) {
        case kRegularFileKind:
            uploadFile(path, size, folderId);
            return;
        case kFolderKind:
            uploadFolder(path, folderId);
            return;
        case kSymbolicLinkKind:
            break;
        default:
            // A pipe or device would block the reader forever; it has no content to back up.
            logAt(kUploadFolderTransferActionSite, spdlog::level::warn,
                  "[ufta] Skipping special file: {}", path);
            return;
    }
    // A link: its target decides. Folders are not followed, so a link up the tree cannot loop.
    ++pendingStats_;
    api().getFilesystem()->stat(
        path, guard(
                  [this, path, folderId](std::int32_t target, std::int64_t, std::uint64_t size,
                                         bool ok) {
            if (endedMeanwhile(pendingStats_, finishedLine())) return;
            if (!ok) {
                logAt(kUploadFolderTransferActionSite, spdlog::level::err,
                      "[ufta] Unable to get file data: {}", path);
                onStepFailed(Error(kIoError));
            } else if (target == kFolderKind) {
                logAt(kUploadFolderTransferActionSite, spdlog::level::warn,
                      "[ufta] Not following link to folder: {}", path);
            } else {
                // A link to a file uploads the target with the target's size, under the link's own
                // name.
                uploadFile(path, static_cast<std::int64_t>(size), folderId);
            }
            --pendingStats_;
            checkProgress();
        }));
}

void UploadFolderTransferAction::uploadFile(const std::string& path, std::int64_t size,
                                            std::uint64_t parentId) {
    const auto name = lastName(path);
    // The file counts in activeFiles_ from the name check until its transfer finishes or it is
    // skipped.
    ++activeFiles_;
    cloud().getNodeByName(parentId, name, guard([this, path, size, parentId](
                                                                    Cloud::NodePtr node) {
        if (endedMeanwhile(activeFiles_, finishedLine())) return;
        // Any node of the same name, file or folder, keeps its place: the file is skipped and
        // counts as no failure.
        if (node) {
            --activeFiles_;
            if (node->getType() == kNodeFile) {
                logAt(kUploadFolderTransferActionSite, spdlog::level::err,
                      "A file with the name of the new file already exists");
            } else {
                logAt(kUploadFolderTransferActionSite, spdlog::level::err,
                      "A folder with the name of the new file already exists");
            }
            checkProgress();
            return;
        }
        logAt(kUploadFolderTransferActionSite, spdlog::level::debug,
              "[sta] New file transfer in folder upload");
        auto record = newRecord();
        record->setFile(path);
        record->setNodeId(parentId);
        record->setSize(size);
        // The end offset equals the size, so the transfer runs to the file's end.
        record->setEndOffset(size);
        const auto scheme = getAction()->getCryptoScheme();
        record->setScheme(scheme);
        // Each file gets its own new key for the action's scheme.
        const auto key = newFileKey(scheme);
        record->setKey(&key);
        // The action's value1 adds up the sizes of all queued files.
        getAction()->setValue1(getAction()->getValue1() + size);
        queueRecord(std::move(record));
    }));
}

void UploadFolderTransferAction::onTransferStart(std::shared_ptr<MutableTransferData> transfer) {
    getAction()->setTransfer(transfer);
    setStatus(kTransferActionActive);
    manager().onActionProgress(getAction());
}

void UploadFolderTransferAction::onTransferProgress(std::shared_ptr<MutableTransferData> transfer) {
    rollUpProgress(transfer);
}

void UploadFolderTransferAction::onTransferFinish(std::shared_ptr<MutableTransferData> transfer) {
    TransferActionBase::onTransferFinish(transfer);
    // A failed file is counted but does not stop the others.
    if (!transfer->getError().isSuccess()) countFailure(transfer->getError());
    // Releasing the file frees a place for the walk, which checkProgress fills.
    --activeFiles_;
    manager().onTransferFinish(transfer);
    checkProgress();
}

void UploadFolderTransferAction::cancel() {
    TransferActionBase::cancel();
    notifyStopped();
}

// Each finished step lands here: the walk goes on, and once nothing is left the action is reported
// finished and stopped.
void UploadFolderTransferAction::checkProgress() {
    walkOn();
    logAt(kUploadFolderTransferActionSite, spdlog::level::debug,
          "Upload folder. Pending {} files, {} folders and {} stats", activeFiles_, pendingFolders_,
          pendingStats_);
    if (walkDone()) {
        notifyFinished();
        notifyStopped();
    }
}

}  // namespace velmora
