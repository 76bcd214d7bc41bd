#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "loop/lifetime_guard.h"
#include "loop/loop.h"

namespace velmora {

class ApiManager;
class Cloud;
class EventReceiver;
class ExecutionManager;
class GetEventsRequest;
class NetworkRequest;
class Request;
class RequestChannel;
class RequestListener;

// Keeps the account cache in step with the service, one batch at a time. Once an account is
// active every batch the request channel sends opens with the events request (the changes
// past the cache's status, or a complete copy of the account) and closes with the status
// request (the service's status and the long poll's link). The requests only report what they
// saw; every decision of the protocol is taken here:
//
// - Transaction. The batch's results go into one cache transaction: the events answer opens
//   it, the status answer commits it with the status the batch may claim. A begin while one is
//   open joins it (a first account load inside a batch); an end without one opens and commits
//   one for the status alone. When the status answer never came or was an error, the status
//   request's finish commits what was applied with the status the cache already had, so that
//   the same changes are asked for again.
// - Claimed status. The status answer comes last and may count changes that landed at the
//   service after the events answer: saving it would skip them for good. So the batch claims
//   only what it provably holds. A complete events answer covers its own status (a complete
//   copy always does); an incomplete one (an error, no answer, a change run cut short) covers
//   only what the cache had, as does a replay whose status lies behind the cache's. Each of
//   this device's own changes applied while the batch runs, whose answer carries exactly the
//   next status, moves the claim on by one; replayed changes are covered by the events answer
//   already. The claim is what is saved even when the service announced more: then the batch
//   ends by asking again.
// - Missed change. A batch in which the cache could not place a change (Cloud::takeMissedChange)
//   keeps the cache's status and asks for a complete copy: a status past that change would hide
//   the loss for good, and replaying the changes again would miss it again. A batch that brings
//   the cache up to the announced status lets the cache forget what it removed
//   (Cloud::forgetRemovals): no earlier change can name those nodes again.
// - Asking again. The long poll was told the newer status and will not tell of the missing
//   changes again, so a batch that left the cache behind (its status never came, was an error,
//   or announced more than the batch held) sends the next batch from here: at once the first
//   time, then after a back-off (1 s doubling up to 60 s) that grows while the status does not
//   move, so that a service that keeps answering the same way never makes the device spin. One
//   wait at a time. The long poll's own back-off (answers that did not wait) stays with the
//   event receiver; both start over once a batch moves the account status.
// - Complete copy. The next batch asks for the whole account instead of the changes when a
//   change was missed, when the cache file lost a batch that memory holds (Cloud::hasDivergedFile:
//   nothing past the file's status counts until a complete copy has replaced both), or when the
//   change run was cut short in more than three batches in a row (a run the service keeps
//   answering the same broken way would otherwise be replayed for ever). The wish holds until a
//   complete copy has been written to the cache; a new account starts without it.
//
// Threads: every entry point runs on the SDK loop (checked in debug builds); the cache's
// results come back there. Owned by the API manager, which outlives it; callbacks the cache
// holds end with it.
class BatchSync {
public:
    using Completion = std::function<void()>;

    // The protocol's decisions, free of the cache and the loop: the facts a batch reports go
    // in, what the batch claims and asks for next comes out.
    class Rules {
    public:
        // What the events answer showed.
        struct EventsAnswer {
            bool answered = false;   // a response was read
            std::int32_t error = 0;  // its error, 0 = none
            bool cutShort = false;   // its change run could not be read to the end
            bool complete = false;   // answered, no error, not cut short
            bool full = false;       // a complete copy of the account
            std::uint64_t status = 0;
        };
        struct EventsDecision {
            // The replay ends before the cache's status: nothing past the cache's is claimed.
            bool behind = false;
            // The run was cut short too many batches in a row: a complete copy is wished for.
            bool reloadAfterCutShort = false;
            int cutShortRuns = 0;
        };
        struct StatusDecision {
            std::uint64_t claim = 0;
            // The cache missed a change: a complete copy is wished for (when not already).
            bool reloadAfterMissedChange = false;
            bool forgetRemovals = false;
            // The service announced more than the batch holds.
            bool keptBehind = false;
        };

        // The events answer opens the batch; `saved` is the cache's status.
        EventsDecision eventsAnswered(const EventsAnswer& answer, std::uint64_t saved);
        // One of this device's own changes is in the cache, at `status` (0: none named).
        void ownChangeApplied(std::uint64_t status);
        // The status answer closes the batch: what to claim of `announced`. `saved` is the
        // cache's status, `missedChange` whether the cache missed a change in the batch.
        StatusDecision statusAnswered(std::uint64_t announced, std::uint64_t saved,
                                      bool missedChange);
        // The status request finished: whether the next batch is to be asked for from here.
        bool batchFinished();

        // A new account is active: no complete copy is wished for, no cut-short run counted.
        void accountActivated();
        // Wishes for a complete copy; false when one is wished for already or no account is
        // active.
        bool wishCompleteCopy();
        bool isCompleteCopyWished() const { return reloadWanted_; }
        void completeCopyWritten() { reloadWanted_ = false; }
        std::uint64_t covered() const { return covered_; }

    private:
        bool active_ = false;
        bool coverageOpen_ = false;
        // The batch claims no more than the cache had (see eventsAnswered).
        bool coverageHeld_ = false;
        std::uint64_t covered_ = 0;
        // Set when a status answer was committed, and when it announced more than the batch
        // held; both cleared when the status request finishes.
        bool statusCommitted_ = false;
        bool askAgain_ = false;
        bool reloadWanted_ = false;
        int cutShortRuns_ = 0;
    };

    // The manager, the cache, the receiver, the execution manager and the channel outlive the
    // batch; `loop` is the SDK loop (may be null: nothing is asked for again from here).
    BatchSync(ApiManager& manager, Cloud& cloud, EventReceiver& receiver,
              ExecutionManager& execution, RequestChannel& channel, Loop* loop);
    BatchSync(const BatchSync&) = delete;
    BatchSync& operator=(const BatchSync&) = delete;
    ~BatchSync();

    // The account became active: the leading events and trailing status requests are made
    // anew and installed in the channel, reported to `listener`.
    void activate(RequestListener* listener);
    bool isStatusRequest(const std::shared_ptr<Request>& request) const;
    // The account status moved: the back-offs start over.
    void statusMoved();

    // See Transaction above.
    void beginTransaction();
    bool isTransactionOpen() const { return transactionOpen_; }
    void endTransaction(std::uint64_t accountState, const std::string& eventsLink,
                        Completion done);

    // ---- Facts the requests report ----

    // The status the events request asks from: 0 (the whole account) while a complete copy is
    // wished for, the cache's status otherwise.
    std::uint64_t eventsRequestStatus() const;
    bool isCompleteCopyWished() const { return rules_.isCompleteCopyWished(); }
    // The events answer is read; opens the transaction and the batch.
    void eventsAnswered(const Rules::EventsAnswer& answer);
    // A complete copy of the account is in the cache.
    void completeCopyWritten();
    // One of this device's own changes is in the cache, at `status`.
    void ownChangeApplied(std::uint64_t status);
    // The status answer `announced` with the long poll's `link`: commits the batch with what
    // it may claim, then `done`.
    void statusAnswered(std::uint64_t announced, const std::string& link, Completion done);
    // The status request finished (answered or not): commits a transaction still open with
    // the old status, runs `next`, then asks again when the batch left the cache behind.
    void statusRequestFinished(Completion next);

    // A session ended: no transaction is open any more.
    void dropTransaction();
    // A session ended: no batch is waited for, the ask-again back-off starts over.
    void stopAskingAgain();

private:
    void askAgain();
    void cancelAskTimer();

    ApiManager& manager_;
    Cloud& cloud_;
    EventReceiver& receiver_;
    ExecutionManager& execution_;
    RequestChannel& channel_;
    Loop* const loop_;
    Rules rules_;
    bool transactionOpen_ = false;
    std::int64_t askBackoffMs_ = 0;
    Loop::TimerId askTimer_ = Loop::invalidTimer();
    // Made anew each time an account becomes active.
    std::shared_ptr<GetEventsRequest> leadingRequest_;
    std::shared_ptr<NetworkRequest> trailingRequest_;
    LifetimeGuard lifetime_;
};

}  // namespace velmora
