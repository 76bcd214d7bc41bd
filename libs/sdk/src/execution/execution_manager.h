#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "action/action_processor_directory.h"
#include "request/request_listener.h"
#include "velmora/action_listener.h"
#include "velmora/mutable_action_data.h"

namespace velmora {

class ActionProcessor;
class ApiManager;
class NetworkRequest;
class Request;

// The API manager's scheduler. It runs queued actions through their processors (start, session
// check, process), keeps API requests in the order they were sent, lets one request at a time
// apply its results, hands every request callback to the listener the request was sent for, and
// passes an action notification on to the API manager only when it belongs to an action it holds.
//
// A network request goes: network queue (sent) -> processed queue (response read) -> running
// (applying results) -> finished. A local request starts in the processed queue. A persistent
// request (leading events, trailing status) is never in the network queue and keeps its
// listener across finishes. An action goes: registered and queued -> current (start, session
// check, process) -> dropped from the registered actions by its finish notification.
//
// Threads: every operation runs on the SDK loop (asserted in debug builds); no locks. Calls
// nest (a process() may send a local request, an applyResults() may finish at once, reset()
// runs inside a log-out's applyResults()); every pass takes the heads of the queues anew.
//
// Failures: callbacks that do not match the queues are logged and processing goes on. An exception
// escaping a processor or a request ends that action or request with Error kUnknownError and is not
// passed on.
class ExecutionManager : public RequestListener, public ActionListener {
public:
    // Builds the registry and one processor of every type, each reporting to this object on the
    // manager's SDK loop. `manager` is not owned and outlives this object.
    explicit ExecutionManager(ApiManager* manager);
    // Fails the requests waiting to apply their results (Error kForbidden) without starting
    // anything more, then deletes the processors. Requests still held elsewhere stop calling back
    // here.
    ~ExecutionManager() override;

    // Registers and queues an action already numbered by ApiManager::executeAction, then runs
    // managed tasks. An action of a type without a processor is dropped, logged, unnotified.
    void enqueueAction(std::shared_ptr<MutableActionData> action);
    // Records a request that is about to go to the request channel; runs nothing.
    void enqueueApiRequest(std::shared_ptr<NetworkRequest> request, RequestListener* listener);
    // Queues a request answered without the server, then runs managed tasks.
    void enqueueLocalRequest(std::shared_ptr<Request> request, RequestListener* listener);
    // Registers a leading or trailing request, which stays registered across batches.
    void addPersistentNetworkRequest(std::shared_ptr<NetworkRequest> request,
                                     RequestListener* listener);
    // Lets the next processed request apply its results when none is running, then starts every
    // queued action.
    void runManagedTasks();
    // Finishes every request waiting to apply its results with Error kForbidden.
    void reset();
    // True when `action` is registered under its id, with its type, as the same object.
    bool isActionValid(const std::shared_ptr<ActionData>& action);

    // Request callbacks: every request recorded here has this object as its listener.
    void updated(std::shared_ptr<Request> request) override;
    void processed(std::shared_ptr<Request> request) override;
    void finished(std::shared_ptr<Request> request) override;

    // Notifications of the processors.
    void onActionStart(std::shared_ptr<ActionData> action) override;
    void onActionProcessed(std::shared_ptr<ActionData> action) override;
    void onActionProgress(std::shared_ptr<ActionData> action) override;
    void onActionError(std::shared_ptr<ActionData> action) override;
    void onActionFinish(std::shared_ptr<ActionData> action) override;

private:
    using Listeners = std::map<std::shared_ptr<Request>, RequestListener*>;

    void listen(const std::shared_ptr<Request>& request, RequestListener* listener);
    void startResults();
    void runAction(const std::shared_ptr<MutableActionData>& action);
    bool isPersistent(const Request* request) const;
    // Logs `message` at error level unless the running request is one that ends the session
    // (and with it other requests early).
    void checkEarlyFinish(const std::shared_ptr<Request>& request, const char* message) const;
    // Ends with Error kUnknownError an action whose processor threw `what` instead of ending it.
    void abandon(const std::shared_ptr<MutableActionData>& action, const std::string& what);
    // Runs a call into the listener of `request`; when it throws, the request's action ends with
    // Error kUnknownError (its listener was most likely its processor).
    void callListener(const std::shared_ptr<Request>& request, const std::function<void()>& call);
    void dropListener(const std::shared_ptr<Request>& request);
    ActionProcessor* processorOf(std::int32_t type) const;

    ApiManager* const manager_;
    std::shared_ptr<Request> running_;
    std::set<std::shared_ptr<NetworkRequest>> persistent_;
    std::deque<std::shared_ptr<NetworkRequest>> networkQueue_;
    std::deque<std::shared_ptr<Request>> processedQueue_;
    Listeners listeners_;
    std::shared_ptr<MutableActionData> current_;
    ActionProcessorDirectory directory_;
    std::array<std::unique_ptr<ActionProcessor>, kActionTypeCount> processors_;
    std::map<std::int32_t, std::shared_ptr<MutableActionData>> registered_;
    std::deque<std::shared_ptr<MutableActionData>> actionQueue_;
    // Set while reset() fails the processed queue and for good by the destructor: no request
    // starts applying results and no action starts meanwhile.
    bool holding_ = false;
    bool tearingDown_ = false;
};

}  // namespace velmora
