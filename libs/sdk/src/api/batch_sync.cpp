#include "api/batch_sync.h"

#include <algorithm>
#include <utility>

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "event/event_receiver.h"
#include "execution/execution_manager.h"
#include "request/get_events_request.h"
#include "request/get_status_request.h"
#include "request/request_channel.h"
#include "velmora/error.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {

// Batches in a row whose change run was cut short before the next batch asks for a complete
// copy of the account instead.
constexpr int kMaxCutShortRuns = 3;
constexpr std::int64_t kFirstAskBackoffMs = 1000;
constexpr std::int64_t kMaxAskBackoffMs = 60000;

}  // namespace

// ---- Rules ----

BatchSync::Rules::EventsDecision BatchSync::Rules::eventsAnswered(const EventsAnswer& answer,
                                                                   std::uint64_t saved) {
    EventsDecision decision;
    if (!answer.answered || answer.error != kSuccess || !answer.cutShort) {
        cutShortRuns_ = 0;
    } else if (++cutShortRuns_ > kMaxCutShortRuns) {
        decision.reloadAfterCutShort = true;
        decision.cutShortRuns = cutShortRuns_;
        cutShortRuns_ = 0;
        reloadWanted_ = true;
    }
    coverageOpen_ = true;
    coverageHeld_ = !answer.complete;
    covered_ = saved;
    if (!answer.complete) {
        return decision;
    }
    if (!answer.full && answer.status < saved) {
        // Changes replayed from the cache's status cannot end before it: the answer is not
        // trusted for more than the cache had.
        decision.behind = true;
        coverageHeld_ = true;
        return decision;
    }
    covered_ = answer.status;
    return decision;
}

void BatchSync::Rules::ownChangeApplied(std::uint64_t status) {
    // A change whose status is not exactly the next may have others' changes before it that the
    // cache lacks: claiming it would skip them.
    if (coverageOpen_ && !coverageHeld_ && status != 0 && status == covered_ + 1) {
        covered_ = status;
    }
}

BatchSync::Rules::StatusDecision BatchSync::Rules::statusAnswered(std::uint64_t announced,
                                                                  std::uint64_t saved,
                                                                  bool missedChange) {
    StatusDecision decision;
    // Without an events answer in this batch nothing new is covered.
    decision.claim = coverageOpen_ ? covered_ : saved;
    coverageOpen_ = false;
    statusCommitted_ = true;
    if (missedChange) {
        decision.claim = saved;
        decision.reloadAfterMissedChange = true;
        wishCompleteCopy();
        askAgain_ = true;
        return decision;
    }
    decision.forgetRemovals = decision.claim >= announced;
    if (announced > decision.claim) {
        decision.keptBehind = true;
        askAgain_ = true;
    }
    return decision;
}

bool BatchSync::Rules::batchFinished() {
    const bool again = askAgain_ || !statusCommitted_;
    askAgain_ = false;
    statusCommitted_ = false;
    coverageOpen_ = false;
    return again;
}

void BatchSync::Rules::accountActivated() {
    active_ = true;
    reloadWanted_ = false;
    cutShortRuns_ = 0;
}

bool BatchSync::Rules::wishCompleteCopy() {
    if (!active_ || reloadWanted_) {
        return false;
    }
    reloadWanted_ = true;
    return true;
}

// ---- BatchSync ----

BatchSync::BatchSync(ApiManager& manager, Cloud& cloud, EventReceiver& receiver,
                     ExecutionManager& execution, RequestChannel& channel, Loop* loop)
    : manager_(manager),
      cloud_(cloud),
      receiver_(receiver),
      execution_(execution),
      channel_(channel),
      loop_(loop) {}

BatchSync::~BatchSync() {
    cancelAskTimer();
}

void BatchSync::activate(RequestListener* listener) {
    assertLoopThread(loop_);
    leadingRequest_ = std::make_shared<GetEventsRequest>(&manager_);
    trailingRequest_ = std::make_shared<GetStatusRequest>(&manager_, leadingRequest_);
    rules_.accountActivated();
    execution_.addPersistentNetworkRequest(leadingRequest_, listener);
    channel_.setLeadingRequest(leadingRequest_);
    execution_.addPersistentNetworkRequest(trailingRequest_, listener);
    channel_.setTrailingRequest(trailingRequest_);
}

bool BatchSync::isStatusRequest(const std::shared_ptr<Request>& request) const {
    return request != nullptr && request == trailingRequest_;
}

void BatchSync::statusMoved() {
    assertLoopThread(loop_);
    // Changes that follow one another quickly answer each poll at once; only a batch that
    // applies nothing is the spin the back-offs guard against.
    askBackoffMs_ = 0;
    receiver_.changesApplied();
}

void BatchSync::beginTransaction() {
    assertLoopThread(loop_);
    if (transactionOpen_) {
        return;
    }
    transactionOpen_ = true;
    cloud_.beginTransaction();
}

void BatchSync::endTransaction(std::uint64_t accountState, const std::string& eventsLink,
                               Completion done) {
    assertLoopThread(loop_);
    beginTransaction();
    transactionOpen_ = false;
    cloud_.endTransaction(accountState, lifetime_.wrap([this, accountState, eventsLink,
                                                        done = std::move(done)] {
        if (!cloud_.hasDivergedFile()) {
            manager_.setAccountState(accountState, eventsLink);
            done();
            return;
        }
        // The file lost a batch that memory holds: nothing past the cache's status counts
        // until a complete copy of the account has replaced both. A first load keeps its
        // status so that the account becomes active and its first batch can ask for that copy.
        const std::uint64_t saved = cloud_.getAccountStatus();
        manager_.setAccountState(saved != 0 ? saved : accountState, eventsLink);
        if (rules_.wishCompleteCopy()) {
            logAt("velmora::BatchSync::endTransaction", spdlog::level::warn,
                  "[mngr] The cache file missed a batch; reloading the account");
            askAgain();
        }
        done();
    }));
}

std::uint64_t BatchSync::eventsRequestStatus() const {
    assertLoopThread(loop_);
    return rules_.isCompleteCopyWished() ? 0 : cloud_.getAccountStatus();
}

void BatchSync::eventsAnswered(const Rules::EventsAnswer& answer) {
    assertLoopThread(loop_);
    beginTransaction();
    const std::uint64_t saved = cloud_.getAccountStatus();
    const Rules::EventsDecision decision = rules_.eventsAnswered(answer, saved);
    if (decision.reloadAfterCutShort) {
        logAt("velmora::GetEventsRequest", spdlog::level::warn,
              "The changes past account status {} were cut short {} times in a row; reloading "
              "the account",
              saved, decision.cutShortRuns);
    }
    if (decision.behind) {
        logAt("velmora::BatchSync::eventsAnswered", spdlog::level::err,
              "[mngr] Events answer with account status {} behind the cache's {}", answer.status,
              saved);
    }
}

void BatchSync::completeCopyWritten() {
    assertLoopThread(loop_);
    rules_.completeCopyWritten();
}

void BatchSync::ownChangeApplied(std::uint64_t status) {
    assertLoopThread(loop_);
    rules_.ownChangeApplied(status);
}

void BatchSync::statusAnswered(std::uint64_t announced, const std::string& link,
                               Completion done) {
    assertLoopThread(loop_);
    const std::uint64_t saved = cloud_.getAccountStatus();
    const bool missed = cloud_.takeMissedChange();
    const Rules::StatusDecision decision = rules_.statusAnswered(announced, saved, missed);
    if (decision.reloadAfterMissedChange) {
        logAt("velmora::BatchSync::statusAnswered", spdlog::level::warn,
              "[mngr] A change could not be applied to the cache; reloading the account");
    }
    if (decision.forgetRemovals) {
        cloud_.forgetRemovals();
    }
    if (decision.keptBehind) {
        logAt("velmora::BatchSync::statusAnswered", spdlog::level::info,
              "[mngr] Account status kept at {}: the service announced {}; asking again",
              decision.claim, announced);
    }
    endTransaction(decision.claim, link, std::move(done));
}

void BatchSync::statusRequestFinished(Completion next) {
    assertLoopThread(loop_);
    const bool again = rules_.batchFinished();
    auto after = [this, again, next = std::move(next)] {
        next();
        if (again && manager_.getAccountState() != 0) {
            askAgain();
        }
    };
    if (transactionOpen_) {
        // The status never came or was an error: what the batch applied is kept, the status
        // stays where it was, so that the changes are asked for again.
        endTransaction(manager_.getAccountState(), std::string(), std::move(after));
        return;
    }
    after();
}

void BatchSync::dropTransaction() {
    assertLoopThread(loop_);
    transactionOpen_ = false;
}

void BatchSync::stopAskingAgain() {
    assertLoopThread(loop_);
    cancelAskTimer();
    askBackoffMs_ = 0;
}

void BatchSync::askAgain() {
    if (loop_ == nullptr || askTimer_ != Loop::invalidTimer()) {
        return;
    }
    const std::int64_t wait = askBackoffMs_;
    askBackoffMs_ = askBackoffMs_ == 0 ? kFirstAskBackoffMs
                                       : std::min(askBackoffMs_ * 2, kMaxAskBackoffMs);
    logAt("velmora::EventReceiver", spdlog::level::info,
          "[evtr] Asking for changes again in {} ms", wait);
    askTimer_ = loop_->addTimer(Loop::invalidTimer(), wait, [this](Loop::TimerId) {
        askTimer_ = Loop::invalidTimer();
        manager_.kickRequestChannel();
    });
}

void BatchSync::cancelAskTimer() {
    if (loop_ != nullptr && askTimer_ != Loop::invalidTimer()) {
        loop_->removeTimer(askTimer_);
    }
    askTimer_ = Loop::invalidTimer();
}

}  // namespace velmora
