/*
 * Queues actions and requests for the SDK loop and runs them in order. Each action is handed to
 * the processor for its type; one processor per type is made at construction. A network request
 * waits in networkQueue_ until its answer arrives (processed). It then joins processedQueue_,
 * where local requests go at once. startResults applies those results one request at a time
 * through the running_ slot, which only finished() clears. Every processor and listener call is
 * guarded, so no exception reaches the loop. holding_ and tearingDown_ stop runManagedTasks from
 * starting anything while reset or the destructor fails requests.
 */
#include "execution/execution_manager.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "action/action_processor.h"
#include "api/api_manager.h"
#include "loop/loop.h"
#include "request/network_request.h"
#include "request/request.h"
#include "velmora/action_type.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {

// Runs `call`; an exception it throws stops there and is described in `what`, so that none
// crosses the loop that runs the execution manager.
template <class Call>
bool runGuarded(Call&& call, std::string& what) {
    // Returns true only when `call` returned normally; `what` is written only on a throw, with
    // fixed text for throws that are not std::exception.
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    return false;
}

// Actions that change the session end the other requests early on purpose.
bool endsOtherRequests(std::int32_t type) {
    // Every other type, including values outside the enum, gives false; checkEarlyFinish uses this
    // to keep quiet while such an action's request is running.
    switch (static_cast<ActionType>(type)) {
        case ActionType::LOGIN:
        case ActionType::LOGIN_LINK:
        case ActionType::LOGOUT_LINK:
        case ActionType::LOGOUT:
        case ActionType::DESTROY:
        case ActionType::JOIN_LINK:
        case ActionType::REVOKE_ACCOUNT_ACCESS:
            return true;
        default:
            return false;
    }
}

// Takes `request` off `queue` wherever it stands; false when it is not there.
bool eraseFrom(std::deque<std::shared_ptr<NetworkRequest>>& queue,
               const std::shared_ptr<Request>& request) {
    // Compares stored pointers, so only that very request matches; only the first matching entry
    // is removed.
    const auto found = std::find(queue.begin(), queue.end(), request);
    if (found == queue.end()) {
        return false;
    }
    queue.erase(found);
    return true;
}

}  // namespace

ExecutionManager::ExecutionManager(ApiManager* manager) : manager_(manager) {
    // processorOf indexes this array by type. A type whose processor comes back null is refused by
    // enqueueAction like an out-of-range type.
    for (std::int32_t type = 0; type < kActionTypeCount; ++type) {
        processors_[type] = directory_.createProcessor(type, manager_, manager_->getLoop(), this);
    }
}

ExecutionManager::~ExecutionManager() {
    logAt("velmora::ExecutionManager::~ExecutionManager", spdlog::level::debug,
          "Deleting execution manager");
    // The finishes of reset() reach the processors, which must still exist; nothing may start
    // while the manager goes away.
    tearingDown_ = true;
    // tearingDown_ is already set, so the finishes that reset() causes start no result and no
    // action. reset() then returns without its runManagedTasks pass.
    reset();
    // Each request still held elsewhere (the transport, a persistent owner) stops reporting here,
    // so a late callback cannot reach a destroyed manager.
    for (const auto& request : networkQueue_) {
        request->setListener(nullptr);
    }
    for (const auto& request : persistent_) {
        request->setListener(nullptr);
    }
    for (const auto& [request, listener] : listeners_) {
        request->setListener(nullptr);
    }
    if (running_) {
        running_->setListener(nullptr);
    }
    // Processors go only after no request can call back through this manager, in type order.
    for (auto& processor : processors_) {
        processor.reset();
    }
}

void ExecutionManager::enqueueAction(std::shared_ptr<MutableActionData> action) {
    assertLoopThread(manager_->getLoop());
    // An unknown type is only logged: the action gets no start, error or finish notification.
    if (processorOf(action->getType()) == nullptr) {
        logAt("velmora::ExecutionManager::enqueueAction", spdlog::level::err,
              "[exemngr][{}]: Wrong action type: {}", action->getId(), action->getType());
        return;
    }
    // Keyed by id. A second action with the same id replaces the entry, and isActionValid then
    // rejects the first one's notifications as the wrong pointer.
    registered_[action->getId()] = action;
    actionQueue_.push_back(std::move(action));
    runManagedTasks();
}

// No pass is run here: a network request has nothing to apply until processed() brings its answer.
void ExecutionManager::enqueueApiRequest(std::shared_ptr<NetworkRequest> request,
                                         RequestListener* listener) {
    assertLoopThread(manager_->getLoop());
    logAt("velmora::ExecutionManager::enqueueApiRequest", spdlog::level::info,
          "[exemngr][{}]{}: API request start", request->getActionId(), request->getTypeName());
    networkQueue_.push_back(request);
    listen(request, listener);
}

// Skips the network queue, so it is applied in turn with the network answers already waiting, then
// a pass starts it if nothing is running.
void ExecutionManager::enqueueLocalRequest(std::shared_ptr<Request> request,
                                           RequestListener* listener) {
    assertLoopThread(manager_->getLoop());
    logAt("velmora::ExecutionManager::enqueueLocalRequest", spdlog::level::info,
          "[exemngr][{}]{}: Local request start", request->getActionId(), request->getTypeName());
    processedQueue_.push_back(request);
    listen(request, listener);
    runManagedTasks();
}

void ExecutionManager::addPersistentNetworkRequest(std::shared_ptr<NetworkRequest> request,
                                                   RequestListener* listener) {
    assertLoopThread(manager_->getLoop());
    logAt("velmora::ExecutionManager::addPersistentNetworkRequest", spdlog::level::info,
          "[exemngr][{}]{}: Persistent request added", request->getActionId(),
          request->getTypeName());
    // Stays in persistent_ after finishing, and finished() keeps its listener, so it may report
    // again.
    persistent_.insert(request);
    listen(request, listener);
}

void ExecutionManager::listen(const std::shared_ptr<Request>& request, RequestListener* listener) {
    // The manager is the request's only listener and relays to `listener`. A null `listener` is
    // stored and its callbacks are skipped; listening again replaces the earlier entry.
    request->setListener(this);
    listeners_[request] = listener;
}

void ExecutionManager::runManagedTasks() {
    assertLoopThread(manager_->getLoop());
    // reset() sets holding_ around its finishes; the pass it makes at its end picks up what they
    // queued.
    if (holding_ || tearingDown_) {
        return;
    }
    // Results go before actions, so a request waiting in processedQueue_ starts before newly
    // queued actions are processed.
    startResults();
    while (!actionQueue_.empty()) {
        // A local copy: a nested pass started by this action's process() moves current_ on.
        auto action = actionQueue_.front();
        actionQueue_.pop_front();
        current_ = action;
        runAction(action);
    }
}

// Starts waiting requests until one is left running. A request whose applyResults finishes it at
// once clears running_ through finished(), whose nested pass starts the next one.
void ExecutionManager::startResults() {
    while (!running_ && !processedQueue_.empty()) {
        auto request = processedQueue_.front();
        processedQueue_.pop_front();
        // A request that finished while it waited cannot finish again, so it would stay the
        // running request for good and hold back every later one.
        if (request->isFinished()) {
            logAt("velmora::ExecutionManager::startResults", spdlog::level::warn,
                  "[exemngr][{}]{}: Finished request dropped", request->getActionId(),
                  request->getTypeName());
            dropListener(request);
            continue;
        }
        running_ = request;
        logAt("velmora::ExecutionManager::startResults", spdlog::level::info,
              "[exemngr][{}]{}: Request running", request->getActionId(), request->getTypeName());
        std::string what;
        if (runGuarded([&] { request->applyResults(*manager_); }, what)) {
            // Running now; finished() frees the slot later.
            return;
        }
        logAt("velmora::ExecutionManager::startResults", spdlog::level::err,
              "[exemngr][{}]{}: Applying results failed: {}", request->getActionId(),
              request->getTypeName(), what);
        // If this finish reaches finished(), running_ is cleared there and that nested pass may
        // already have started the next request. Either way running_ no longer equals `request`,
        // and this loop stops.
        request->finishWithError(Error(kUnknownError));
        if (running_ != request) {
            return;
        }
        // It had finished before it threw, so its finish never cleared the running slot.
        running_.reset();
    }
}

void ExecutionManager::runAction(const std::shared_ptr<MutableActionData>& action) {
    // Never null: enqueueAction refused every action whose processor is missing.
    ActionProcessor* processor = processorOf(action->getType());
    std::string what;
    const bool ran = runGuarded(
        [&] {
            // process() runs only when start and checkSession both accept. A refusal is left to
            // the processor; this code sends no error for it.
            if (processor->start(action) && processor->checkSession(action)) {
                processor->process(action);
            }
        },
        what);
    if (!ran) {
        abandon(action, what);
    }
}

void ExecutionManager::abandon(const std::shared_ptr<MutableActionData>& action,
                               const std::string& what) {
    logAt("velmora::ExecutionManager::abandon", spdlog::level::err,
          "[action][{}]{}: Action failed: {}", action->getId(), action->getTypeName(), what);
    if (ActionProcessor* processor = processorOf(action->getType())) {
        // An action that threw is ended by its processor with kUnknownError, so its caller still
        // gets a finish.
        processor->finishAbandoned(action, Error(kUnknownError));
    }
}

void ExecutionManager::callListener(const std::shared_ptr<Request>& request,
                                    const std::function<void()>& call) {
    std::string what;
    // A listener that throws does not stop the manager. The request's action, when it has one, is
    // abandoned, so the caller sees an error.
    if (runGuarded(call, what)) {
        return;
    }
    logAt("velmora::ExecutionManager::callListener", spdlog::level::err,
          "[exemngr][{}]{}: Request listener failed: {}", request->getActionId(),
          request->getTypeName(), what);
    if (auto action = request->getActionData()) {
        abandon(action, what);
    }
}

void ExecutionManager::reset() {
    assertLoopThread(manager_->getLoop());
    // Restored afterwards rather than cleared, so a reset inside an already held span (the
    // destructor's) keeps holding.
    const bool wasHolding = std::exchange(holding_, true);
    // Only requests waiting to apply results are failed; running_, networkQueue_ and persistent
    // requests are left as they are.
    while (!processedQueue_.empty()) {
        auto request = processedQueue_.front();
        request->finishWithError(Error(kForbidden));
        // Its finish normally takes it off the queue; one that had finished already cannot.
        if (!processedQueue_.empty() && processedQueue_.front() == request) {
            processedQueue_.pop_front();
            dropListener(request);
        }
    }
    holding_ = wasHolding;
    // What the finishes queued meanwhile (an action started from a listener) runs now.
    runManagedTasks();
}

void ExecutionManager::updated(std::shared_ptr<Request> request) {
    assertLoopThread(manager_->getLoop());
    logAt("velmora::ExecutionManager::updated", spdlog::level::debug,
          "[exemngr][{}]{}: API request update", request->getActionId(), request->getTypeName());
    auto entry = listeners_.find(request);
    if (entry != listeners_.end() && entry->second != nullptr) {
        RequestListener* listener = entry->second;
        // Progress is only relayed; no queue changes and no pass follows.
        callListener(request, [&] { listener->updated(request); });
    }
}

void ExecutionManager::processed(std::shared_ptr<Request> request) {
    assertLoopThread(manager_->getLoop());
    logAt("velmora::ExecutionManager::processed", spdlog::level::info,
          "[exemngr][{}]{}: API request processed", request->getActionId(), request->getTypeName());
    auto entry = listeners_.find(request);
    if (entry != listeners_.end() && entry->second != nullptr) {
        RequestListener* listener = entry->second;
        // The listener hears the answer before the request is queued to apply its results.
        callListener(request, [&] { listener->processed(request); });
    }
    // Persistent requests never enter networkQueue_, so they are neither matched nor erased.
    if (isPersistent(request.get())) {
        logAt("velmora::ExecutionManager::processed", spdlog::level::info,
              "[exemngr][{}]{}: Persistent request processed", request->getActionId(),
              request->getTypeName());
    } else if (networkQueue_.empty()) {
        logAt("velmora::ExecutionManager::processed", spdlog::level::warn,
              "[exemngr][{}]{}: Unexpected callback", request->getActionId(),
              request->getTypeName());
    } else {
        const auto& first = networkQueue_.front();
        // For example, with [A, B, C] queued and B answered: the mismatch is logged, B is erased,
        // and A and C stay queued in that order.
        if (first != request) {
            logAt("velmora::ExecutionManager::processed", spdlog::level::warn,
                  "[exemngr][{}]{}: Request mismatch -> [{}]{}", request->getActionId(),
                  request->getTypeName(), first->getActionId(), first->getTypeName());
        }
        // The request answered leaves the queue, wherever it stands: taking the front instead
        // would pair every later answer with the wrong entry. The front still waits for its own.
        eraseFrom(networkQueue_, request);
    }
    // Results are applied in the order answers arrive, not the order requests were sent.
    processedQueue_.push_back(request);
    runManagedTasks();
}

void ExecutionManager::finished(std::shared_ptr<Request> request) {
    assertLoopThread(manager_->getLoop());
    logAt("velmora::ExecutionManager::finished", spdlog::level::info,
          "[exemngr][{}]{}: API request finished", request->getActionId(), request->getTypeName());
    // Read before the listener call, which could change persistent_.
    const bool persistent = isPersistent(request.get());
    if (running_ == request) {
        running_.reset();
    } else if (!processedQueue_.empty() && processedQueue_.front() == request) {
        // Only a finish from the queue's front is handled here; from further back the request
        // stays queued, and reset() or startResults later drops it as already finished.
        checkEarlyFinish(request, "[exemngr][{}]{}: Processed request finished prematurely");
        processedQueue_.pop_front();
    } else if (eraseFrom(networkQueue_, request)) {
        // Wherever it stands: a request that finishes early from further back (one without a
        // message, finished after its batch went out) must not stay queued, or every later
        // response would be paired with the wrong entry.
        checkEarlyFinish(request, "[exemngr][{}]{}: Network request finished prematurely");
    } else if (persistent) {
        checkEarlyFinish(request, "[exemngr][{}]{}: Persistent request finished prematurely");
    } else {
        logAt("velmora::ExecutionManager::finished", spdlog::level::err,
              "[exemngr][{}]{}: Request unexpectedly finished", request->getActionId(),
              request->getTypeName());
    }

    auto entry = listeners_.find(request);
    if (entry == listeners_.end()) {
        logAt("velmora::ExecutionManager::finished", spdlog::level::err,
              "[exemngr][{}]{}: Request listener not found", request->getActionId(),
              request->getTypeName());
    } else {
        RequestListener* listener = entry->second;
        // Forgotten before the call, so that a listener that sends the request again keeps
        // its new entry.
        if (!persistent) {
            listeners_.erase(entry);
            // A finished request reports nothing more here: a late call from whoever still
            // holds it must not reach a manager that may be gone by then.
            request->setListener(nullptr);
        }
        // For persistent requests both the entry and the manager's listening stay, so later
        // answers are still relayed.
        if (listener != nullptr) {
            callListener(request, [&] { listener->finished(request); });
        }
    }
    // A freed running slot or a listener that queued work gets a pass.
    runManagedTasks();
}

void ExecutionManager::checkEarlyFinish(const std::shared_ptr<Request>& request,
                                        const char* message) const {
    // Silent only while the running request belongs to a session-changing action; every other case
    // logs the early finish as an error.
    if (running_) {
        auto action = running_->getActionData();
        if (action && endsOtherRequests(action->getType())) {
            return;
        }
    }
    logAt("velmora::ExecutionManager::checkEarlyFinish", spdlog::level::err, fmt::runtime(message),
          request->getActionId(), request->getTypeName());
}

bool ExecutionManager::isPersistent(const Request* request) const {
    // A linear scan by raw pointer, so it accepts a plain Request* from callers that hold no
    // shared_ptr.
    return std::any_of(persistent_.begin(), persistent_.end(),
                       [request](const auto& held) { return held.get() == request; });
}

void ExecutionManager::dropListener(const std::shared_ptr<Request>& request) {
    // A persistent request keeps its listener even when a queue drops it.
    if (!isPersistent(request.get())) {
        listeners_.erase(request);
    }
}

ActionProcessor* ExecutionManager::processorOf(std::int32_t type) const {
    // The unsigned cast turns a negative type into a huge one, so -1 (4294967295) fails the same
    // bound as a too-large type.
    if (static_cast<std::uint32_t>(type) >= static_cast<std::uint32_t>(kActionTypeCount)) {
        return nullptr;
    }
    return processors_[type].get();
}

bool ExecutionManager::isActionValid(const std::shared_ptr<ActionData>& action) {
    assertLoopThread(manager_->getLoop());
    // Accepts only the very object registered under that id with the same type. An unknown id logs
    // a warning, and a type or pointer mismatch logs an error.
    auto entry = registered_.find(action->getId());
    if (entry == registered_.end()) {
        logAt("velmora::ExecutionManager::isActionValid", spdlog::level::warn,
              "[action][{}]{}: Action not found", action->getId(), action->getTypeName());
        return false;
    }
    const auto& held = entry->second;
    if (held->getType() != action->getType()) {
        logAt("velmora::ExecutionManager::isActionValid", spdlog::level::err,
              "[action][{}]{}: Incorrect action type ({})", action->getId(), action->getTypeName(),
              held->getTypeName());
        return false;
    }
    if (static_cast<const ActionData*>(held.get()) != action.get()) {
        logAt("velmora::ExecutionManager::isActionValid", spdlog::level::err,
              "[action][{}]{}: Wrong action pointer", action->getId(), action->getTypeName());
        return false;
    }
    return true;
}

void ExecutionManager::onActionStart(std::shared_ptr<ActionData> action) {
    assertLoopThread(manager_->getLoop());
    if (isActionValid(action)) {
        // Every notification below is forwarded only for a valid action, so an unregistered or
        // replaced one never reaches the API manager.
        manager_->onActionStart(action);
    }
}

void ExecutionManager::onActionProcessed(std::shared_ptr<ActionData> action) {
    assertLoopThread(manager_->getLoop());
    if (isActionValid(action)) {
        manager_->onActionProcessed(action);
        // Gives queued actions and waiting results a pass.
        runManagedTasks();
    }
}

void ExecutionManager::onActionProgress(std::shared_ptr<ActionData> action) {
    assertLoopThread(manager_->getLoop());
    if (isActionValid(action)) {
        manager_->onActionProgress(action);
    }
}

void ExecutionManager::onActionError(std::shared_ptr<ActionData> action) {
    assertLoopThread(manager_->getLoop());
    if (isActionValid(action)) {
        manager_->onActionError(action);
    }
}

void ExecutionManager::onActionFinish(std::shared_ptr<ActionData> action) {
    assertLoopThread(manager_->getLoop());
    if (isActionValid(action)) {
        // Erased before the API manager hears of it, so later notifications for this action are
        // refused as not found.
        registered_.erase(action->getId());
        manager_->onActionFinish(action);
    }
}

}  // namespace velmora
