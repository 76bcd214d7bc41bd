#include "velmora/callback_dispatcher.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "loop/synchronous_task_manager.h"
#include "velmora/action_data.h"
#include "velmora/event_data.h"
#include "velmora/mutable_action_data.h"

namespace velmora {

namespace {

// Shared by every dispatcher of the process; distinct from the counter behind action ids.
std::atomic<std::int32_t> lastCallbackNumber{0};

}  // namespace

struct CallbackDispatcher::Listeners {
    // Recursive: a listener may register a new action from inside its own callback.
    std::recursive_mutex lock;
    std::set<EventListener*> events;
    std::map<std::int32_t, ActionListener*> actions;
    std::set<ActionListener*> globalActions;

    // Takes a lent listener into one of the sets.
    template <class Listener>
    void hold(Listener* listener, std::set<Listener*>& into) {
        if (!listener) {
            return;
        }
        listener->setReleased(false);
        std::lock_guard guard(lock);
        into.insert(listener);
    }

    void deliver(const std::shared_ptr<ActionData>& action, Notification notification) {
        std::lock_guard guard(lock);
        const std::int32_t number = action->getCallbackNumber();
        if (auto found = actions.find(number); found != actions.end()) {
            ActionListener* listener = found->second;
            (listener->*notification)(action);
            if (notification == &ActionListener::onActionFinish) {
                // A listener replaced from inside its callback was released by the replacement
                // and may be gone already; only one still registered is let go here.
                if (auto still = actions.find(number);
                    still != actions.end() && still->second == listener) {
                    actions.erase(still);
                    listener->setReleased(true);
                }
            }
        }
        for (ActionListener* listener : globalActions) {
            (listener->*notification)(action);
        }
    }

    void deliver(const std::shared_ptr<EventData>& event) {
        std::lock_guard guard(lock);
        for (EventListener* listener : events) {
            listener->onEvent(event);
        }
    }
};

CallbackDispatcher::CallbackDispatcher(TaskManager* taskManager)
    : listeners_(std::make_shared<Listeners>()), taskManager_(taskManager) {
    if (taskManager_) {
        taskManager_->setReleased(false);
    } else {
        ownTaskManager_ = std::make_unique<SynchronousTaskManager>();
        taskManager_ = ownTaskManager_.get();
    }
}

CallbackDispatcher::~CallbackDispatcher() {
    std::lock_guard guard(managerMutex_);
    if (!ownTaskManager_) {
        taskManager_->setReleased(true);
    }
}

std::shared_ptr<MutableActionData> CallbackDispatcher::createAction(ActionType type,
                                                                    ActionListener* listener) {
    auto action = std::make_shared<MutableActionData>(type);
    action->setCallbackNumber(++lastCallbackNumber);
    if (listener) {
        addActionListener(action, listener);
    }
    return action;
}

void CallbackDispatcher::addActionListener(const std::shared_ptr<ActionData>& action,
                                           ActionListener* listener) {
    if (!listener) {
        return;
    }
    listener->setReleased(false);
    std::lock_guard guard(listeners_->lock);
    ActionListener* replaced =
        std::exchange(listeners_->actions[action->getCallbackNumber()], listener);
    // The dispatcher no longer holds the listener it replaced; one that waits to be released
    // (a blocking listener's destructor) would otherwise wait for ever.
    if (replaced != nullptr && replaced != listener) {
        replaced->setReleased(true);
    }
}

void CallbackDispatcher::addGlobalActionListener(ActionListener* listener) {
    listeners_->hold(listener, listeners_->globalActions);
}

void CallbackDispatcher::addEventListener(EventListener* listener) {
    listeners_->hold(listener, listeners_->events);
}

void CallbackDispatcher::releaseListeners() {
    {
        std::lock_guard guard(managerMutex_);
        if (!ownTaskManager_) {
            taskManager_->setReleased(true);
            ownTaskManager_ = std::make_unique<SynchronousTaskManager>();
            taskManager_ = ownTaskManager_.get();
        }
    }
    std::lock_guard guard(listeners_->lock);
    for (ActionListener* listener : std::exchange(listeners_->globalActions, {})) {
        listener->setReleased(true);
    }
    for (const auto& [number, listener] : std::exchange(listeners_->actions, {})) {
        listener->setReleased(true);
    }
    for (EventListener* listener : std::exchange(listeners_->events, {})) {
        listener->setReleased(true);
    }
}

void CallbackDispatcher::post(std::function<void()> delivery) {
    std::unique_lock guard(managerMutex_);
    if (!ownTaskManager_) {
        // Only queued: the caller's loop runs it later, outside this lock.
        taskManager_->post(std::move(delivery));
        return;
    }
    // The own manager lives as long as the dispatcher and runs the delivery right here, so it
    // must not hold this lock: a listener may wait for the SDK loop, which posts through here.
    SynchronousTaskManager* own = ownTaskManager_.get();
    guard.unlock();
    own->post(std::move(delivery));
}

void CallbackDispatcher::postAction(std::shared_ptr<ActionData> action, Notification notification) {
    post([listeners = listeners_, action = std::move(action), notification] {
        listeners->deliver(action, notification);
    });
}

void CallbackDispatcher::onActionStart(std::shared_ptr<ActionData> action) {
    postAction(std::move(action), &ActionListener::onActionStart);
}

void CallbackDispatcher::onActionProcessed(std::shared_ptr<ActionData> action) {
    postAction(std::move(action), &ActionListener::onActionProcessed);
}

void CallbackDispatcher::onActionProgress(std::shared_ptr<ActionData> action) {
    postAction(std::move(action), &ActionListener::onActionProgress);
}

void CallbackDispatcher::onActionError(std::shared_ptr<ActionData> action) {
    postAction(std::move(action), &ActionListener::onActionError);
}

void CallbackDispatcher::onActionFinish(std::shared_ptr<ActionData> action) {
    postAction(std::move(action), &ActionListener::onActionFinish);
}

void CallbackDispatcher::onEvent(std::shared_ptr<EventData> event) {
    post([listeners = listeners_, event = std::move(event)] { listeners->deliver(event); });
}

}  // namespace velmora
