/*
 * Fetches the account's changes since the status that BatchSync supplies. It then either replaces
 * the cache with a full copy or replays each change through a new node change request. getMessage
 * clears every per-batch field, and processFlatbuffer records the answer, splitting an event run
 * with readRun. applyResults reports the answer to BatchSync and then starts either a reload or
 * the first replay. Each replayed request calls finished when done, which removes it from the
 * queue and schedules applyNext on the loop, so changes apply strictly in order. notifyFinished
 * initialises backups on the first successful finish before emitting its events.
 */
#include "request/get_events_request.h"

#include <cstring>
#include <string_view>

#include "GetEventsMessage_generated.h"
#include "GetEventsResponse_generated.h"
#include "api/api_manager.h"
#include "api/batch_sync.h"
#include "backup/backup_manager.h"
#include "cloud/cloud.h"
#include "event/mutable_event_data.h"
#include "loop/loop.h"
#include "platform/process_memory.h"
#include "request/add_metadata_request.h"
#include "request/add_nodes_request.h"
#include "request/delete_node_request.h"
#include "request/manager_lifetime.h"
#include "request/move_node_request.h"
#include "request/rename_node_request.h"
#include "request/rewrite_keys_request.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {

constexpr const char* kGetEventsRequestSite = "velmora::GetEventsRequest";
// Each change in the run is preceded by a 4-byte little-endian length.
constexpr std::size_t kLengthSize = 4;
// Within a change, the flatbuffer file identifier follows the 4-byte root offset, so it occupies
// bytes 4 to 7.
constexpr std::size_t kIdentifierOffset = 4;
constexpr std::size_t kIdentifierSize = 4;

// The request class that reads a change of this kind; null for a kind this client does not
// replay.
std::shared_ptr<NodeChangeRequest> replayFor(std::string_view identifier) {
    // Each recognised identifier selects a fresh replay request of the matching kind, with no
    // action data.
    if (identifier == "ADNR")
        return std::make_shared<AddNodesRequest>();
    if (identifier == "RENR")
        return std::make_shared<RenameNodeRequest>();
    if (identifier == "DENR")
        return std::make_shared<DeleteNodeRequest>();
    if (identifier == "MONR")
        return std::make_shared<MoveNodeRequest>();
    if (identifier == "REKR")
        return std::make_shared<RewriteKeysRequest>();
    if (identifier == "ADMR")
        return std::make_shared<AddMetadataRequest>();
    return nullptr;
}

std::uint64_t mebibytes(std::uint64_t bytes) {
    // Shifting right by 20 divides by 1,048,576: 3,145,728 bytes gives 3, and any remainder is
    // dropped.
    return bytes >> 20;
}

}  // namespace

GetEventsRequest::GetEventsRequest(ApiManager* owner)
    : NetworkRequest(RequestKind::GetEvents, nullptr), owner_(owner) {
    setFinished();
}

std::unique_ptr<ByteArray> GetEventsRequest::getMessage() {
    // Every result field is cleared here, so a flag left over from the previous batch, such as
    // full_, cannot trigger a second reload.
    rearm();
    error_ = 0;
    accountStatus_ = 0;
    full_ = false;
    processed_ = false;
    dropped_ = false;
    nodes_.reset();
    filesystems_.reset();
    externalEvents_.clear();
    flatbuffers::FlatBufferBuilder fbb;
    GetEventsMessageBuilder message(fbb);
    // Without a status the service answers with the whole account.
    const BatchSync& batch = *owner_->getBatchSync();
    const std::uint64_t status = batch.eventsRequestStatus();
    if (batch.isCompleteCopyWished()) {
        logAt(kGetEventsRequestSite, spdlog::level::info,
              "Asking the service for a complete copy of the account");
    }
    // A status of 0 sends no accountStatus field at all.
    if (status != 0) {
        message.add_accountStatus(status);
    }
    message.add_api(4);
    setMessage(fbb, message.Finish().Union());
    return NetworkRequest::getMessage();
}

bool GetEventsRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    // Set before the error check, so an error answer is still reported to BatchSync as answered.
    processed_ = true;
    const auto* response = responseRoot<GetEventsResponse>(data);
    if (response->error() != kSuccess) {
        error_ = response->error();
        return true;
    }
    error_ = 0;
    accountStatus_ = response->accountStatus();
    full_ = response->full();
    if (full_) {
        logAt(kGetEventsRequestSite, spdlog::level::debug, "Received {} nodes in {} filesystems",
              response->nodes() ? response->nodes()->size() : 0,
              response->filesystems() ? response->filesystems()->size() : 0);
        filesystems_ = getFilesystems(response->filesystems());
        nodes_ = getEncryptedNodes(response->nodes());
        // The check runs before contacts are appended, so an answer holding only contacts still
        // counts as empty.
        if (nodes_->empty()) {
            // Replacing the cache with nothing would lose the whole tree.
            logAt(kGetEventsRequestSite, spdlog::level::err,
                  "Full reload without any node; the cache is kept");
            error_ = kUnknownError;
            return true;
        }
        if (response->contacts() != nullptr) {
            auto contacts = getEncryptedNodes(response->contacts());
            nodes_->insert(nodes_->end(), contacts->begin(), contacts->end());
        }
        return true;
    }
    // An incremental answer without an events vector leaves the queue empty, and applyResults then
    // finishes directly.
    if (response->events() != nullptr) {
        readRun(*response->events());
    }
    return true;
}

void GetEventsRequest::readRun(const flatbuffers::Vector<std::uint8_t>& run) {
    const std::uint8_t* bytes = run.data();
    const std::size_t size = run.size();
    std::size_t offset = 0;
    while (offset < size) {
        if (size - offset < kLengthSize) {
            logAt(kGetEventsRequestSite, spdlog::level::err, "Corrupt external events");
            dropped_ = true;
            return;
        }
        // Little-endian assembly: the bytes 0x10 0x00 0x00 0x00 give a length of 16.
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < kLengthSize; ++i) {
            length |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
        }
        offset += kLengthSize;
        // Comparing against the bytes left, rather than adding offset and length, keeps an
        // oversized length from wrapping around.
        if (length > size - offset) {
            logAt(kGetEventsRequestSite, spdlog::level::err, "Corrupt external events");
            dropped_ = true;
            return;
        }
        const std::uint8_t* item = bytes + offset;
        offset += length;
        // A change shorter than 8 bytes gets an empty identifier, which replayFor matches to no
        // request, so the change is skipped.
        const std::string_view identifier =
            length >= kIdentifierOffset + kIdentifierSize
                ? std::string_view(reinterpret_cast<const char*>(item) + kIdentifierOffset,
                                   kIdentifierSize)
                : std::string_view();
        // A change that cannot be read now never will be: it is passed over, so that it does
        // not hold the status (and every later change) back for good.
        auto request = replayFor(identifier);
        if (!request) {
            logAt(kGetEventsRequestSite, spdlog::level::err, "External event not recognized");
            continue;
        }
        // With this object as listener, the request's completion comes back through finished.
        request->setReplayed();
        request->setListener(this);
        // The change is a plain flatbuffer: it is read at an 8-byte boundary.
        std::vector<std::uint64_t> aligned((length + 7) / 8);
        std::memcpy(aligned.data(), item, length);
        const auto* copy = reinterpret_cast<const std::uint8_t*>(aligned.data());
        // A change is processed only after it verifies; a failure on either step drops just that
        // change and reading continues.
        if (!request->verifyPlainResponse(copy, length)) {
            logAt(kGetEventsRequestSite, spdlog::level::err, "Error verifying event: {}",
                  request->getTypeName());
            continue;
        }
        if (!request->processFlatbuffer(copy, length)) {
            logAt(kGetEventsRequestSite, spdlog::level::err, "Error processing event: {}",
                  request->getTypeName());
            continue;
        }
        logAt(kGetEventsRequestSite, spdlog::level::debug, "External event correctly processed: {}",
              request->getTypeName());
        // Only changes that were read successfully are queued, in the order of the run.
        externalEvents_.push_back(std::move(request));
    }
}

void GetEventsRequest::applyResults(ApiManager& manager) {
    BatchSync::Rules::EventsAnswer answer;
    // BatchSync is told about every answer, including a failed one, before any error handling.
    answer.answered = processed_;
    answer.error = error_;
    answer.cutShort = dropped_;
    answer.complete = isComplete();
    answer.full = full_;
    answer.status = accountStatus_;
    manager.getBatchSync()->eventsAnswered(answer);
    if (error_ != kSuccess) {
        logAt(kGetEventsRequestSite, spdlog::level::err, "Error getting external events: {}",
              error_);
        notifyFinished();
        return;
    }
    // A full copy takes precedence: any events are not applied when the answer is a full copy.
    if (full_) {
        reload(manager);
        return;
    }
    if (!externalEvents_.empty()) {
        // Only the first change is started here; each later one starts from finished once its
        // predecessor is done.
        externalEvents_.front()->applyResults(manager);
        return;
    }
    logAt(kGetEventsRequestSite, spdlog::level::debug, "No external events. Account status: {}",
          accountStatus_);
    notifyFinished();
}

void GetEventsRequest::reload(ApiManager& manager) {
    logAt(kGetEventsRequestSite, spdlog::level::debug,
          "[action][{}] Too many pending updates. Starting complete cloud cache reload",
          getTypeName());
    // Backups are reset and the cache truncated before refilling. Filesystems are then added, and
    // the nodes are handed over; each step starts only from the previous step's callback.
    manager.getBackupManager()->reset();
    auto self = std::static_pointer_cast<GetEventsRequest>(shared_from_this());
    Cloud* cloud = manager.getCloud();
    cloud->truncate(whileManagerLives(manager, [self, cloud](ApiManager& owner) {
        cloud->addFilesystems(
            self->filesystems_,
            whileManagerLives(owner, [self, cloud](ApiManager& filling, auto&&...) {
                // Handed over: a whole tree is not held encrypted beside its stored copy.
                cloud->takeNodes(
                    std::move(self->nodes_),
                    whileManagerLives(filling, [self, cloud](ApiManager& live) {
                        // Another copy would place them no better: asking again would only repeat.
                        if (cloud->takeMissedChange()) {
                            logAt(kGetEventsRequestSite, spdlog::level::err,
                                  "The account copy holds nodes whose parents it lacks; they are "
                                  "left out");
                        }
                        logAt(kGetEventsRequestSite, spdlog::level::debug,
                              "[action][{}] Cloud reloaded from server. Peak Memory: {} MB Current "
                              "Memory: "
                              "{} MB",
                              self->getTypeName(), mebibytes(getPeakMemoryUsage()),
                              mebibytes(getCurrentMemoryUsage()));
                        // BatchSync hears that the complete copy is stored only after the nodes
                        // have been taken.
                        live.getBatchSync()->completeCopyWritten();
                        self->notifyFinished();
                    }));
            }));
    }));
}

void GetEventsRequest::finished(std::shared_ptr<Request> request) {
    logAt(kGetEventsRequestSite, spdlog::level::debug, "External event applied: {}",
          request->getTypeName());
    // A finish from any request other than the queue's front is ignored, so a stray or repeated
    // call cannot skip a change.
    if (externalEvents_.empty() || externalEvents_.front() != request) {
        return;
    }
    externalEvents_.pop_front();
    // The next change is applied from the loop, so that changes that finish at once do not
    // nest one call per change.
    auto self = std::static_pointer_cast<GetEventsRequest>(shared_from_this());
    Loop::runOnLoop(owner_->getLoop(),
                    whileManagerLives(*owner_, [self](ApiManager&) { self->applyNext(); }));
}

void GetEventsRequest::applyNext() {
    if (!externalEvents_.empty()) {
        // The manager comes from owner_, because this runs from the loop rather than from a caller
        // holding a manager.
        externalEvents_.front()->applyResults(*owner_);
        return;
    }
    logAt(
        kGetEventsRequestSite, spdlog::level::debug,
        "External events applied. New account status: {}. Peak Memory: {} MB Current Memory: {} MB",
        accountStatus_, mebibytes(getPeakMemoryUsage()), mebibytes(getCurrentMemoryUsage()));
    notifyFinished();
}

void GetEventsRequest::notifyFinished() {
    BackupManager* backups = owner_->getBackupManager();
    // Finishes plainly when the answer is missing or failed, when backups are already initialised,
    // or when the request is already finished. Only the first successful finish goes on to
    // initialise backups.
    if (!processed_ || error_ != kSuccess || backups->isInitialized() || isFinished()) {
        NetworkRequest::notifyFinished();
        return;
    }
    auto self = std::static_pointer_cast<GetEventsRequest>(shared_from_this());
    backups->initialize(whileManagerLives(*owner_, [self](ApiManager& owner) {
        // After a full copy, the reload-finished event is sent before the account-ready event.
        if (self->full_) {
            logAt(kGetEventsRequestSite, spdlog::level::debug, "[action][{}] Full reload finished",
                  self->getTypeName());
            owner.onEvent(std::make_shared<MutableEventData>(kEventFullReloadFinished));
        }
        logAt(kGetEventsRequestSite, spdlog::level::debug, "[action][{}] Account ready",
              self->getTypeName());
        owner.onEvent(std::make_shared<MutableEventData>(kEventAccountReady));
        self->NetworkRequest::notifyFinished();
    }));
}

}  // namespace velmora
