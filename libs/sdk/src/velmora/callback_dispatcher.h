#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "velmora/action_type.h"
#include "velmora/multi_listener.h"

namespace velmora {

class ActionData;
class EventData;
class MutableActionData;
class SynchronousTaskManager;
class TaskManager;

// Where the SDK hands results back to its user. It numbers every action it creates, remembers
// the listener given for it, and re-posts each notification as a task on the caller's task
// manager; when the task runs, the action's own listener and then every global action listener
// are called (every event listener for an event), all under one recursive lock, so a listener
// may create and register further actions from inside its callback.
//
// Threads: createAction() and the registrations from any thread; notifications arrive on the
// SDK loop; deliveries run on the caller's task manager, or at once on the notifying thread
// without one. Listeners and the caller's task manager are lent, never owned: each is told
// setReleased(false) when the dispatcher takes it and setReleased(true) when it lets it go.
class CallbackDispatcher final : public MultiListener {
public:
    // `taskManager` is the caller's (lent until releaseListeners() or destruction), or null
    // for deliveries on the notifying thread through a SynchronousTaskManager of its own.
    explicit CallbackDispatcher(TaskManager* taskManager);
    // Gives back the caller's task manager; listeners must have been released before.
    ~CallbackDispatcher() override;

    CallbackDispatcher(const CallbackDispatcher&) = delete;
    CallbackDispatcher& operator=(const CallbackDispatcher&) = delete;

    // A new action of `type` with the next process-wide callback number (the first is 1);
    // `listener`, when given, hears this action's callbacks until its finish.
    std::shared_ptr<MutableActionData> createAction(ActionType type, ActionListener* listener);
    // Registers `listener` (non-null) for `action`'s callback number; an earlier, different
    // listener is replaced and released.
    void addActionListener(const std::shared_ptr<ActionData>& action, ActionListener* listener);
    // Listeners that hear every action callback / every event until releaseListeners().
    void addGlobalActionListener(ActionListener* listener);
    void addEventListener(EventListener* listener);
    // Gives back the caller's task manager (later deliveries run on the notifying thread) and
    // releases every listener; later callbacks find none. Called before the facade goes.
    void releaseListeners();

    void onActionStart(std::shared_ptr<ActionData> action) override;
    void onActionProcessed(std::shared_ptr<ActionData> action) override;
    void onActionProgress(std::shared_ptr<ActionData> action) override;
    void onActionError(std::shared_ptr<ActionData> action) override;
    void onActionFinish(std::shared_ptr<ActionData> action) override;
    void onEvent(std::shared_ptr<EventData> event) override;

private:
    struct Listeners;
    using Notification = void (ActionListener::*)(std::shared_ptr<ActionData>);

    void postAction(std::shared_ptr<ActionData> action, Notification notification);
    void post(std::function<void()> delivery);

    // Shared with every queued delivery, so a delivery that runs after the dispatcher is gone
    // finds an empty registry instead of a dead dispatcher.
    const std::shared_ptr<Listeners> listeners_;
    // Guards the two fields below: releaseListeners() may give the caller's task manager back
    // while a notification is being queued on it. Recursive for a caller's task manager that
    // runs deliveries inline.
    std::recursive_mutex managerMutex_;
    TaskManager* taskManager_;
    std::unique_ptr<SynchronousTaskManager> ownTaskManager_;
};

}  // namespace velmora
