#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "loop/loop.h"
#include "transfer/transfer_action_choice.h"
#include "transfer/transfer_kind.h"
#include "transfer/transfer_listener.h"
#include "transfer/uploads_in_flight.h"
#include "velmora/action_listener.h"

namespace velmora {

class ActionData;
class ApiManager;
class CryptoManager;
class FilesystemModule;
class HttpModule;
class MutableActionData;
class SQLiteDatabase;
class TransferActionProcessor;
class TransferActionQueue;
class TransferCrypto;
class TransferProcessor;

// The single scheduler of file transfers. It turns upload, download, ZIP-download and backup
// actions into transfer action processors, keeps them in the transfer action queue, and hands
// their records to its chunk processors, one record per processor. Each kind starts with one
// processor; a pass that finds a record ready and no idle processor adds one, up to
// kProcessorLimit per kind, so that many small files move at once (their API requests then
// share the request channel's batches). It stands between every transfer action processor and
// the caller's listener: progress, errors and the finish are forwarded to the listener the
// processor keeps, and every finish triggers a new scheduling pass.
//
// Threads: SDK loop only (ApiManager::getLoop); no lock. Owned by the API manager.
class TransferManager : public TransferListener, public ActionListener {
public:
    // Builds the transfer action processor of `choice` for `action` with this manager as its
    // action listener; null when this build has no such processor. The processors of the
    // transfer actions are registered here (setActionFactory).
    using ActionFactory = std::function<std::unique_ptr<TransferActionProcessor>(
        TransferActionClass choice, TransferManager& manager,
        std::shared_ptr<MutableActionData> action, ActionListener* callerListener)>;

    static constexpr std::size_t kProcessorLimit = 10;
    static constexpr std::int64_t kRetryCheckMs = 10000;

    // None is owned; all outlive the manager ("[trman] Initializing transfer manager"): the
    // destructor hands the requests of its processors to the transport's close.
    TransferManager(HttpModule* transport, CryptoManager* cryptoManager, SQLiteDatabase* database,
                    FilesystemModule* filesystem, ApiManager* manager);
    ~TransferManager() override;
    TransferManager(const TransferManager&) = delete;
    TransferManager& operator=(const TransferManager&) = delete;

    void setActionFactory(ActionFactory factory) { factory_ = std::move(factory); }

    // Queues the action's transfer action processor and schedules. An action that is not a
    // transfer, or that no processor can run, finishes at once with error kUnknownError on
    // `callerListener` and is not queued.
    void processTransferAction(std::shared_ptr<MutableActionData> action,
                               ActionListener* callerListener);
    // Queues an action processor that was built elsewhere (the factory's output, or a caller
    // that builds its own), then reports it queued and schedules.
    void addTransferAction(std::unique_ptr<TransferActionProcessor> processor);
    // One scheduling pass for `kind`: starts every record that can start now, while an idle
    // processor is at hand or the pool may grow.
    void checkPendingTransfers(std::int32_t kind);
    // A new processor of `kind` in its pool; null once the pool holds kProcessorLimit.
    TransferProcessor* createProcessor(std::int32_t kind);
    TransferProcessor* getIdleProcessor(std::int32_t kind);
    std::size_t getProcessorCount(std::int32_t kind) const { return processors_[kind].size(); }

    void cancelAction(std::int32_t tag);
    void cancelActions(std::int32_t kind);
    void clearFinishedAction(std::int32_t tag);
    void clearFinishedActions(std::int32_t kind);
    std::shared_ptr<std::vector<std::shared_ptr<ActionData>>> getTransfers(std::int32_t kind,
                                                                          std::int32_t filter);

    // Cancels every transfer action and outstanding chunk request, clears the finished actions
    // and the retry timers; the processors stay ("[trman] Resetting transfer manager").
    void reset();

    // A record that finished: detached from its processor (only when that processor still runs
    // this very record), then a scheduling pass for its kind.
    void onTransferFinish(std::shared_ptr<MutableTransferData> transfer) override;
    // Forwarded to the caller's listener of the action; the finish then schedules both kinds.
    void onActionProgress(std::shared_ptr<ActionData> action) override;
    void onActionError(std::shared_ptr<ActionData> action) override;
    void onActionFinish(std::shared_ptr<ActionData> action) override;
    // A transfer action processor has no outstanding operation any more: a cleared one may
    // be freed now.
    void onActionStopped();

    ApiManager* getApiManager() const { return manager_; }
    // The node crypto of every transfer of this manager.
    TransferCrypto& getNodeCrypto() const { return *nodeCrypto_; }
    // The contents its uploads are storing now: one content is never stored twice at once.
    UploadsInFlight& getUploadsInFlight() { return uploadsInFlight_; }
    Loop* getLoop() const;
    // Whether a retry timer of `kind` is armed.
    bool hasRetryTimer(std::int32_t kind) const { return retryTimers_[kind] != Loop::invalidTimer(); }

private:
    ActionListener* callerListenerOf(const ActionData& action) const;
    void removeRetryTimers();

    HttpModule* const transport_;
    CryptoManager* const cryptoManager_;
    SQLiteDatabase* const database_;
    FilesystemModule* const filesystem_;
    ApiManager* const manager_;
    ActionFactory factory_;
    // Before the queue and the processors, which use it until they go.
    std::unique_ptr<TransferCrypto> nodeCrypto_;
    std::unique_ptr<TransferActionQueue> queue_;
    // Before the processors, which end what they hold in it as they go.
    UploadsInFlight uploadsInFlight_;
    std::array<std::vector<std::unique_ptr<TransferProcessor>>, kTransferKindCount> processors_;
    // One timer per kind: with a single shared timer, the kind that did not arm it could wait
    // for other events indefinitely while its retrying transfers are due.
    std::array<Loop::TimerId, kTransferKindCount> retryTimers_{Loop::invalidTimer(),
                                                               Loop::invalidTimer()};
};

}  // namespace velmora
