#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "loop/lifetime_guard.h"
#include "velmora/error.h"
#include "velmora/mutable_action_data.h"

namespace velmora {

class ActionListener;
class ApiManager;
class TaskManager;

// Carries out every action of one type. The execution manager makes one processor per type and
// drives each action through the protocol: start (notify start, check the inputs), then
// checkSession, then process. An action reports through five notifications (start, progress,
// error, processed, finish); it ends with exactly one processed and then one finish, its Error
// stored in the action data before the finish.
//
// A processor keeps no per-action state: one object serves every action of its type at once,
// and what a run needs lives in its shared MutableActionData and in its continuations.
//
// Threads: every operation is called on the SDK loop. Notifications return at once; each reaches
// the listener later, as a task on the processor's task manager (at once when there is none), in
// the order they were raised. The processed and finished flags of the action data are read and
// set only inside those tasks, so a notification is checked against what had been delivered when
// it runs: out-of-order ones are dropped with a warning, and the listener hears at most one
// processed and one finish per action, the processed one first.
//
// Ownership: the manager, the task manager and the listener are not owned and must outlive the
// processor. Tasks still queued when the processor is deleted do nothing when they run.
class ActionProcessor {
public:
    using Action = std::shared_ptr<MutableActionData>;

    // Only stores the three pointers; the listener and the task manager may be null.
    ActionProcessor(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    ActionProcessor(const ActionProcessor&) = delete;
    ActionProcessor& operator=(const ActionProcessor&) = delete;

    // Notifies start and checks the inputs. Inputs refused by checkParameters end the action with
    // Error kWrongParameters (processed, then finish) and give false: the action goes no further.
    virtual bool start(const Action& action);
    // True when the action may run: it needs no session, or the manager holds one. Otherwise the
    // action ends with Error kForbidden (processed, then finish) and the answer is false.
    virtual bool checkSession(const Action& action);
    // Does the action's work; called only when start and checkSession both gave true. Every path
    // ends, now or from a continuation, with notifyProcessed and then notifyFinish.
    virtual void process(const Action& action) = 0;
    // The action type this processor serves and its upper-case name; constants of the class.
    virtual std::int32_t getType() const = 0;
    virtual const char* getName() const = 0;
    virtual ~ActionProcessor();
    // True when the action's inputs are usable.
    virtual bool checkParameters(const Action& action) = 0;
    // True when the action needs a logged-in (or link) session.
    virtual bool requiresSession(const Action& action) = 0;

    // Logs "Action start" at once.
    void notifyStart(const Action& action);
    void notifyProgress(const Action& action);
    void notifyError(const Action& action);
    void notifyProcessed(const Action& action);
    // Logs the outcome at once: "Action finished OK", or the error code and name.
    void notifyFinish(const Action& action);

    // Ends an action whose run broke off (an exception escaped one of its steps): behind the
    // notifications already raised, sends what is still missing of processed and finish, with
    // `error` stored just before the finish. An action that has finished by then is left as it
    // is, error included.
    void finishAbandoned(const Action& action, Error error);

    ApiManager* getManager() const { return manager_; }

protected:
    TaskManager* getTaskManager() const { return taskManager_; }
    ActionListener* getListener() const { return listener_; }
    // For a continuation that returns to the SDK loop from another loop (the cache's database
    // loop, the crypto module, the backup manager, the filesystem): wrapped in it, the
    // continuation does nothing once the processor is gone.
    const LifetimeGuard& guard() const { return guard_; }

private:
    using Delivery = void (ActionProcessor::*)(const Action&);

    // Hands `delivery` to the task manager; without a listener there is nobody to tell.
    void post(const Action& action, Delivery delivery);
    void deliverStart(const Action& action);
    void deliverProgress(const Action& action);
    void deliverError(const Action& action);
    void deliverProcessed(const Action& action);
    void deliverFinish(const Action& action);
    void deliverAbandoned(const Action& action, Error error);
    void logFinish(const Action& action) const;
    // Logs why a notification goes no further, under the operation that raised it.
    static void refuse(const char* operation, const Action& action, const char* why);

    ApiManager* const manager_;
    ActionListener* const listener_;
    TaskManager* const taskManager_;
    // Queued notification tasks hold its token: once the processor is gone they do nothing.
    // Last, so that every token ends before the members above go.
    LifetimeGuard guard_;
};

}  // namespace velmora
