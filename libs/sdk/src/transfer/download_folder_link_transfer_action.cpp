#include "transfer/download_folder_link_transfer_action.h"

#include "api/api_manager.h"
#include "database/mutable_node_data.h"
#include "database/mutable_transfer_data.h"
#include "filesystem/libuv_filesystem.h"
#include "http/http_module.h"
#include "loop/loop.h"
#include "transfer/link_session_client.h"
#include "transfer/transfer_manager.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
constexpr const char* kDownloadFolderLinkTransferActionSite =
    "velmora::DownloadFolderLinkTransferAction";
constexpr const char* kFolderLinkFinished = "[dflta] Transfer action is finished";
constexpr const char* kFolderMarker = "/folder/";
constexpr std::int32_t kLoginLink = 68;
constexpr std::int32_t kGetNodes = 9;
constexpr std::int32_t kGetChildren = 11;
constexpr std::int32_t kLogoutLink = 81;
constexpr std::int32_t kDestroy = 87;
constexpr std::int32_t kLocalLogout = 2;

// A folder link: the text after "/folder/" holds "#" at an index above 0, a handle before it.
// Checked here so that no link session starts for any other text.
bool isFolderLink(const std::string& link) {
    const auto marker = link.find(kFolderMarker);
    if (marker == std::string::npos) return false;
    const auto hash = link.find('#', marker + std::char_traits<char>::length(kFolderMarker));
    return hash != std::string::npos && hash > marker + std::char_traits<char>::length(kFolderMarker);
}

std::shared_ptr<TreeWalk::Children> mutableNodes(const NodeList& nodes) {
    auto list = std::make_shared<TreeWalk::Children>();
    for (const auto& node : nodes) {
        if (auto child = std::dynamic_pointer_cast<MutableNodeData>(node)) list->push_back(std::move(child));
    }
    return list;
}

}  // namespace

DownloadFolderLinkTransferAction::DownloadFolderLinkTransferAction(TransferManager& manager,
                                                                   std::shared_ptr<MutableActionData> action,
                                                                   ActionListener* callerListener)
    : TransferActionBase(manager, action, callerListener, kDownload) {
    // The manager has chosen this class by it already.
    action->setNumber1(0);
    if (!isFolderLink(action->getText7String())) {
        logAt(kDownloadFolderLinkTransferActionSite, spdlog::level::err,
              "[dflta] Not a folder link");
        // Reported once the queue holds this object, as every other end is.
        api().getLoop()->post(guard([this] { failStep(Error(kWrongParameters)); }));
        return;
    }
    link_ = std::make_unique<LinkSessionClient>(
        *api().getLoop(), api().getSettings(), api().getHttp()->getConnectTimeout(),
        guard([this](std::shared_ptr<MutableActionData> step) { onStep(step); }));
    // LOGIN_LINK reads the handle (which proves the link) and the key (which opens its nodes)
    // from the same text, and leaves the session's text in text 4.
    ++pendingLinkOperations_;
    runStep(kLoginLink, [&](MutableActionData& login) { login.setText7(action->getText7String()); });
}

DownloadFolderLinkTransferAction::~DownloadFolderLinkTransferAction() {
    logAt(kDownloadFolderLinkTransferActionSite, spdlog::level::debug,
          "Deleting DownloadFolderLinkTransferAction");
    // A session still open (its owner goes with the SDK mid-download) ends off this thread too;
    // the manager's end waits for it.
    LinkSessionClient::endOffLoop(std::move(link_), *api().getTeardownThread(), {});
}

void DownloadFolderLinkTransferAction::runStep(std::int32_t type,
                                               const std::function<void(MutableActionData&)>& fill) {
    auto step = std::make_shared<MutableActionData>(type);
    if (fill) fill(*step);
    link_->execute(std::move(step));
}

void DownloadFolderLinkTransferAction::onStep(const std::shared_ptr<MutableActionData>& step) {
    const std::int32_t type = step->getType();
    if (type == kDestroy) {
        // The session is over. Its loop thread is joined and its manager (five more loops) goes
        // on the manager's teardown thread, so that no other action of this SDK loop waits for
        // those threads; the caller hears the end only after that, when no thread of the
        // session runs any more.
        auto closed = guard([this] {
            logAt(kDownloadFolderLinkTransferActionSite, spdlog::level::debug,
                  "[dflta] Link session closed");
            --pendingLinkOperations_;
            if (finishOnClose_)
                notifyFinished();
            notifyStopped();
        });
        LinkSessionClient::endOffLoop(std::move(link_), *api().getTeardownThread(), std::move(closed));
        return;
    }
    if (type == kLogoutLink) {
        runStep(kDestroy);
        return;
    }
    std::int64_t& counter = type == kGetChildren ? pendingListings_ : pendingLinkOperations_;
    if (endedOrEnding(counter)) return;
    if (!step->getError().isSuccess()) {
        --counter;
        if (type == kGetChildren) {
            logAt(kDownloadFolderLinkTransferActionSite, spdlog::level::err,
                  "[dflta] Unable to get child nodes: {}", step->getNodeId3());
        }
        failStep(step->getError());
        return;
    }
    continueWalk(*step);
}

void DownloadFolderLinkTransferAction::continueWalk(const MutableActionData& step) {
    switch (step.getType()) {
        case kLoginLink:
            --pendingLinkOperations_;
            linkSession_ = step.getText4String();
            ++pendingLinkOperations_;
            runStep(kGetNodes);
            return;
        case kGetNodes: {
            --pendingLinkOperations_;
            const auto root = step.getNode();
            if (!root) {
                failStep(Error(kNotFound));
                return;
            }
            walk_ = std::make_unique<TreeWalk>(static_cast<TreeWalk::Walker&>(*this),
                                               root->getId(), getAction()->getText5String(),
                                               kWalkAhead);
            walk_->walkOn();
            return;
        }
        default: {
            const auto children = step.getNodes();
            if (!children) {
                logAt(kDownloadFolderLinkTransferActionSite, spdlog::level::err,
                      "[dflta] Unable to get child nodes: {}", step.getNodeId3());
                countFailure(Error(kNotFound));
            } else if (walk_) {
                walk_->listed(mutableNodes(*children), step.getText3String());
            }
            --pendingListings_;
            checkProgress();
        }
    }
}

void DownloadFolderLinkTransferAction::listFolder(std::uint64_t nodeId, const std::string& path) {
    logAt(kDownloadFolderLinkTransferActionSite, spdlog::level::debug,
          "[dflta] New folder transfer in folder link download");
    ++pendingListings_;
    api().getFilesystem()->mkdir(path, guard([this, nodeId, path](bool created) {
        if (endedOrEnding(pendingListings_)) return;
        if (!created) {
            logAt(kDownloadFolderLinkTransferActionSite, spdlog::level::err,
                  "[dflta] Unable to create folder: {}", path);
            countFailure(Error(kIoError));
            --pendingListings_;
            checkProgress();
            return;
        }
        runStep(kGetChildren, [nodeId, path](MutableActionData& listing) {
            listing.setNodeId2(nodeId);
            listing.setNodeId3(nodeId);
            listing.setText3(path);
        });
    }));
}

void DownloadFolderLinkTransferAction::walkFile(const MutableNodeData& node, const std::string& path) {
    logAt(kDownloadFolderLinkTransferActionSite, spdlog::level::debug,
          "[dfta] New file transfer in folder download");
    auto record = newFileDownload(node);
    record->setFile(path);
    // The service lets the download through the link session, not the caller's account.
    record->setSession(linkSession_);
    queueRecord(std::move(record));
}

void DownloadFolderLinkTransferAction::onTransferProgress(std::shared_ptr<MutableTransferData> transfer) {
    rollUpProgress(transfer);
}

void DownloadFolderLinkTransferAction::onTransferFinish(std::shared_ptr<MutableTransferData> transfer) {
    TransferActionBase::onTransferFinish(transfer);
    if (!transfer->getError().isSuccess() && !isFinished() && !loggingOut_) countFailure(transfer->getError());
    --activeFiles_;
    manager().onTransferFinish(transfer);
    checkProgress();
}

void DownloadFolderLinkTransferAction::cancel() {
    TransferActionBase::cancel();
    startLogout();
}

void DownloadFolderLinkTransferAction::checkProgress() {
    if (walk_) walk_->walkOn();
    logAt(kDownloadFolderLinkTransferActionSite, spdlog::level::debug,
          "Download folder link. Pending {} files and {} folders", activeFiles_, pendingListings_);
    if (activeFiles_ == 0 && pendingListings_ == 0 && (!walk_ || walk_->finished())) {
        finishAfterLogout();
    }
    notifyStopped();
}

void DownloadFolderLinkTransferAction::failStep(Error error) {
    countFailure(error);
    if (walk_) walk_->clear();
    endUnfinishedRecords();
    finishAfterLogout();
    notifyStopped();
}

void DownloadFolderLinkTransferAction::endUnfinishedRecords() {
    std::vector<std::shared_ptr<MutableTransferData>> unfinished;
    while (auto record = queue().back()) {
        if (record->getStatus() != kTransferFinished) unfinished.push_back(std::move(record));
    }
    // A running record is taken from its processor too (onTransferFinish detaches it): the
    // download ends now, and nothing of it reports to this object afterwards.
    for (const auto& record : unfinished) {
        record->setError(Error(kCancelled));
        record->setStatus(kTransferFinished);
        manager().onTransferFinish(record);
        --activeFiles_;
    }
}

bool DownloadFolderLinkTransferAction::endedOrEnding(std::int64_t& counter) {
    if (loggingOut_ && !isFinished()) {
        // The walk is over and the session is closing: the step's result is no longer wanted.
        --counter;
        notifyStopped();
        return true;
    }
    return endedMeanwhile(counter, kFolderLinkFinished);
}

void DownloadFolderLinkTransferAction::finishAfterLogout() {
    if (!link_ && !loggingOut_) {
        notifyFinished();
        return;
    }
    // The caller hears the end once the session's thread has been joined, so nothing of the
    // session still runs when the caller goes on with the downloaded files.
    finishOnClose_ = true;
    startLogout();
}

void DownloadFolderLinkTransferAction::startLogout() {
    if (loggingOut_ || !link_) return;
    loggingOut_ = true;
    // A local logout: the link session needs no answer from the service to end.
    ++pendingLinkOperations_;
    runStep(kLogoutLink, [](MutableActionData& logout) { logout.setNumber1(kLocalLogout); });
}

}  // namespace velmora
