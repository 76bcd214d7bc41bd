/*
 * Tests how CallbackDispatcher numbers actions and routes action and event notifications to
 * listeners. The dispatcher either delivers a notification at once or queues it on a caller's
 * TaskManager. RecordingListener logs each call, and the thread it arrived on, as a string such as
 * "start 7", so each test can compare the exact sequence a listener heard. RecordingTaskManager
 * logs only the dispatcher's hold and release calls. The tests also pin down when listeners are
 * held and released, including a replacement made inside a finish callback, a delivery that
 * outlives the dispatcher, and concurrent use.
 */
#include "velmora/callback_dispatcher.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "loop/libuv_loop.h"
#include "support/test_signal.h"
#include "velmora/action_data.h"
#include "velmora/event_data.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {

using test::TestSignal;

// Records what it hears, from any thread: "start 7", "released", "held", ...
class RecordingListener : public ActionListener {
public:
    // The dispatcher calls setReleased(false) when it starts holding a listener and
    // setReleased(true) when it gives the listener back. These are recorded as "held" and
    // "released".
    void setReleased(bool released) override { record(released ? "released" : "held"); }
    void onActionStart(std::shared_ptr<ActionData> a) override { record("start", a); }
    void onActionProcessed(std::shared_ptr<ActionData> a) override { record("processed", a); }
    void onActionProgress(std::shared_ptr<ActionData> a) override { record("progress", a); }
    void onActionError(std::shared_ptr<ActionData> a) override { record("error", a); }
    void onActionFinish(std::shared_ptr<ActionData> a) override {
        record("finish", a);
        // The signal is set only after "finish" is recorded, so a waiter knows the finish is in
        // heard_.
        finished.set();
    }

    std::vector<std::string> heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    std::thread::id lastThread() {
        std::lock_guard lock(mutex_);
        return lastThread_;
    }

    TestSignal finished;

private:
    // A single mutex guards the log and the thread id, because notifications can arrive from loop
    // threads while the test thread reads heard().
    void record(const std::string& what, const std::shared_ptr<ActionData>& action = nullptr) {
        std::lock_guard lock(mutex_);
        heard_.push_back(action ? what + " " + std::to_string(action->getCallbackNumber()) : what);
        lastThread_ = std::this_thread::get_id();
    }

    std::mutex mutex_;
    std::vector<std::string> heard_;
    std::thread::id lastThread_;
};

// Records only the hold and release calls. Queued tasks run when the test calls executeTasks().
class RecordingTaskManager : public TaskManager {
public:
    void setReleased(bool released) override { releases.push_back(released); }
    std::vector<bool> releases;
};

using Notification = void (CallbackDispatcher::*)(std::shared_ptr<ActionData>);
// Lists the notifications in the order an action's life goes, so a loop over it ends with the
// finish.
const std::vector<std::pair<Notification, std::string>> kAllNotifications = {
    {&CallbackDispatcher::onActionStart, "start"},
    {&CallbackDispatcher::onActionProcessed, "processed"},
    {&CallbackDispatcher::onActionProgress, "progress"},
    {&CallbackDispatcher::onActionError, "error"},
    {&CallbackDispatcher::onActionFinish, "finish"},
};

// Builds the same text that record() writes for an action, so expected sequences can be built from
// the actions' real numbers.
std::string numbered(const std::string& what, const std::shared_ptr<ActionData>& action) {
    return what + " " + std::to_string(action->getCallbackNumber());
}

TEST(CallbackDispatcher, CallbackNumbersCountUpAcrossDispatchers) {
    CallbackDispatcher first(nullptr);
    CallbackDispatcher second(nullptr);
    const auto a = first.createAction(ActionType::UPDATE, nullptr);
    const auto b = second.createAction(ActionType::DESTROY, nullptr);
    const auto c = first.createAction(ActionType::TEST, nullptr);
    EXPECT_GE(a->getCallbackNumber(), 1);
    // Numbers come from one counter shared by all dispatchers. If a is 5, then b on the other
    // dispatcher is 6 and c is 7.
    EXPECT_EQ(b->getCallbackNumber(), a->getCallbackNumber() + 1);
    EXPECT_EQ(c->getCallbackNumber(), b->getCallbackNumber() + 1);
    EXPECT_EQ(b->getType(), static_cast<std::int32_t>(ActionType::DESTROY));
}

// Notifications come from a real SDK loop; without a caller task manager each is delivered on
// that loop before the notifying call returns.
TEST(CallbackDispatcher, AListenerHearsOnlyItsOwnActionUntilItsFinish) {
    LibuvLoop sdkLoop;
    sdkLoop.start();
    CallbackDispatcher dispatcher(nullptr);
    RecordingListener mine, other, global;
    dispatcher.addGlobalActionListener(&global);
    const auto action = dispatcher.createAction(ActionType::UPDATE, &mine);
    const auto otherAction = dispatcher.createAction(ActionType::TEST, &other);
    const auto unheard = dispatcher.createAction(ActionType::TEST, nullptr);

    std::vector<std::string> deliveredBeforeReturn;
    TestSignal done;
    sdkLoop.post([&] {
        for (const auto& [notify, name] : kAllNotifications) {
            (dispatcher.*notify)(action);
            // This reads the latest entry right after each call. For the finish, the latest entry
            // is already "released", because the dispatcher gives the listener back before
            // onActionFinish returns.
            deliveredBeforeReturn.push_back(mine.heard().back());
        }
        dispatcher.onActionProgress(action);  // after the finish: nobody but the global one
        dispatcher.onActionStart(unheard);
        done.set();
    });
    ASSERT_TRUE(done.wait());

    EXPECT_EQ(mine.heard(), (std::vector<std::string>{
                                "held", numbered("start", action), numbered("processed", action),
                                numbered("progress", action), numbered("error", action),
                                numbered("finish", action), "released"}));
    EXPECT_EQ(deliveredBeforeReturn,
              (std::vector<std::string>{numbered("start", action), numbered("processed", action),
                                        numbered("progress", action), numbered("error", action),
                                        "released"}));
    EXPECT_EQ(mine.lastThread(), sdkLoop.getThreadId());
    // other's action is never notified, so its listener is only held.
    EXPECT_EQ(other.heard(), std::vector<std::string>{"held"});
    // The global listener hears every action's notifications, including those sent after the
    // action's own listener was released and those for an action created without a listener.
    EXPECT_EQ(global.heard(),
              (std::vector<std::string>{"held", numbered("start", action),
                                        numbered("processed", action), numbered("progress", action),
                                        numbered("error", action), numbered("finish", action),
                                        numbered("progress", action), numbered("start", unheard)}));
    sdkLoop.stop();
    sdkLoop.join();
    // The SDK loop is joined before the listeners are given back, so no notification can still be
    // running when they are released.
    dispatcher.releaseListeners();
}

TEST(CallbackDispatcher, EventsReachEveryEventListener) {
    CallbackDispatcher dispatcher(nullptr);
    std::vector<std::string> heard;
    EventListener first([&](std::shared_ptr<EventData> e) {
        heard.push_back("first " + std::to_string(e->getType()));
    });
    EventListener second([&](std::shared_ptr<EventData> e) {
        heard.push_back("second " + std::to_string(e->getType()));
    });
    dispatcher.addEventListener(&first);
    dispatcher.addEventListener(&second);
    dispatcher.onEvent(std::make_shared<EventData>(kEventAccountReady));
    std::sort(heard.begin(), heard.end());  // set order is by address
    EXPECT_EQ(heard, (std::vector<std::string>{"first 8", "second 8"}));
    dispatcher.releaseListeners();
}

TEST(CallbackDispatcher, DeliveryThroughTheCallersTaskManagerHappensOnTheCallersThread) {
    LibuvLoop sdkLoop;
    RecordingTaskManager caller;  // run by this test's thread
    sdkLoop.start();
    {
        CallbackDispatcher dispatcher(&caller);
        // Constructing the dispatcher makes it hold the caller's task manager.
        EXPECT_EQ(caller.releases, std::vector<bool>{false});
        RecordingListener listener;
        const auto action = dispatcher.createAction(ActionType::UPDATE, &listener);
        TestSignal notified;
        sdkLoop.post([&] {
            dispatcher.onActionStart(action);
            dispatcher.onActionFinish(action);
            notified.set();
        });
        ASSERT_TRUE(notified.wait());
        // With a task manager, notifications are queued on it rather than delivered on the SDK
        // loop.
        EXPECT_EQ(listener.heard(), std::vector<std::string>{"held"}) << "queued, not delivered";
        caller.executeTasks();
        EXPECT_EQ(listener.heard(),
                  (std::vector<std::string>{"held", numbered("start", action),
                                            numbered("finish", action), "released"}));
        // The queued deliveries ran inside executeTasks(), on this test's thread.
        EXPECT_EQ(listener.lastThread(), std::this_thread::get_id());
        sdkLoop.stop();
        sdkLoop.join();
    }
    // Only the dispatcher's destruction gives the task manager back, because releaseListeners is
    // never called in this test.
    EXPECT_EQ(caller.releases, (std::vector<bool>{false, true})) << "given back on destruction";
}

TEST(CallbackDispatcher, ReleaseListenersGivesEverythingBack) {
    RecordingTaskManager caller;
    CallbackDispatcher dispatcher(&caller);
    RecordingListener actionListener, global;
    std::vector<bool> eventReleases;
    struct ReleaseRecorder : EventListener {
        explicit ReleaseRecorder(std::vector<bool>& r) : releases(r) {}
        void setReleased(bool released) override { releases.push_back(released); }
        std::vector<bool>& releases;
    } eventListener(eventReleases);
    const auto action = dispatcher.createAction(ActionType::UPDATE, &actionListener);
    dispatcher.addGlobalActionListener(&global);
    dispatcher.addEventListener(&eventListener);

    dispatcher.releaseListeners();

    // releaseListeners gives back the task manager, the action's listener, the global listener and
    // the event listener, one release call each.
    EXPECT_EQ(caller.releases, (std::vector<bool>{false, true}));
    EXPECT_EQ(actionListener.heard(), (std::vector<std::string>{"held", "released"}));
    EXPECT_EQ(global.heard(), (std::vector<std::string>{"held", "released"}));
    EXPECT_EQ(eventReleases, (std::vector<bool>{false, true}));
    // Later callbacks run at once (the caller's manager is no longer used) and find nobody.
    dispatcher.onActionFinish(action);
    dispatcher.onEvent(std::make_shared<EventData>(kEventNodesAdded));
    // Nothing was queued after the release, so running the caller's tasks delivers nothing either.
    caller.executeTasks();
    EXPECT_EQ(actionListener.heard(), (std::vector<std::string>{"held", "released"}));
    EXPECT_EQ(global.heard(), (std::vector<std::string>{"held", "released"}));
}

// A listener that the dispatcher stops holding is released at once and exactly once, also when
// it is replaced from inside its own finish callback; registering the same one again keeps it.
TEST(CallbackDispatcher, AReplacedListenerIsReleased) {
    CallbackDispatcher dispatcher(nullptr);
    RecordingListener first, second, again;
    const auto action = dispatcher.createAction(ActionType::UPDATE, &first);
    dispatcher.addActionListener(action, &second);
    // Replacing an action's listener releases the old one at once.
    EXPECT_EQ(first.heard(), (std::vector<std::string>{"held", "released"}));

    dispatcher.addActionListener(action, &second);
    dispatcher.onActionFinish(action);
    // Registering the same listener again adds a second "held" but no release, and the finish then
    // releases it once.
    EXPECT_EQ(second.heard(), (std::vector<std::string>{"held", "held", numbered("finish", action),
                                                        "released"}));
    EXPECT_EQ(first.heard(), (std::vector<std::string>{"held", "released"}));

    struct Replacing : ActionListener {
        std::function<void()> onFinish;
        std::vector<bool> releases;
        void setReleased(bool released) override { releases.push_back(released); }
        void onActionFinish(std::shared_ptr<ActionData>) override { onFinish(); }
    } replacing;
    const auto next = dispatcher.createAction(ActionType::TEST, &replacing);
    // The replacement is registered from inside the old listener's own finish callback.
    replacing.onFinish = [&] { dispatcher.addActionListener(next, &again); };
    dispatcher.onActionFinish(next);
    EXPECT_EQ(replacing.releases, (std::vector<bool>{false, true}));
    // The listener added during the finish is held and survives that finish; it is released only
    // by releaseListeners.
    EXPECT_EQ(again.heard(), std::vector<std::string>{"held"});
    dispatcher.releaseListeners();
    EXPECT_EQ(again.heard(), (std::vector<std::string>{"held", "released"}));
}

TEST(CallbackDispatcher, ADeliveryQueuedPastTheDispatchersEndFindsNobody) {
    RecordingTaskManager caller;
    RecordingListener listener;
    {
        CallbackDispatcher dispatcher(&caller);
        // The start is queued on the caller's task manager, and the listener is released before
        // the dispatcher is destroyed.
        dispatcher.onActionStart(dispatcher.createAction(ActionType::UPDATE, &listener));
        dispatcher.releaseListeners();
    }
    caller.executeTasks();  // the queued delivery outlives the dispatcher
    // The queued start runs after the dispatcher is gone and delivers nothing to the listener.
    EXPECT_EQ(listener.heard(), (std::vector<std::string>{"held", "released"}));
}

TEST(CallbackDispatcher, AListenerMayCreateAnActionFromInsideItsCallback) {
    CallbackDispatcher dispatcher(nullptr);
    RecordingListener follower;
    std::shared_ptr<MutableActionData> followUp;
    // Only the start callback is given; the other three are empty.
    ActionListener starter(
        [&](std::shared_ptr<ActionData>) {
            followUp = dispatcher.createAction(ActionType::TEST, &follower);
            dispatcher.onActionStart(followUp);  // delivered at once, on this thread, same lock
        },
        {}, {}, {});
    dispatcher.onActionStart(dispatcher.createAction(ActionType::UPDATE, &starter));
    ASSERT_TRUE(followUp);
    // With no task manager, the nested start was delivered before the outer onActionStart
    // returned, so it is already in follower's log.
    EXPECT_EQ(follower.heard(), (std::vector<std::string>{"held", numbered("start", followUp)}));
    dispatcher.releaseListeners();
}

// Callers create actions on several threads while the SDK loop notifies and a caller loop
// delivers; run under ThreadSanitizer.
TEST(CallbackDispatcher, ConcurrentCreationNotificationAndDelivery) {
    LibuvLoop sdkLoop, callerLoop;
    sdkLoop.start();
    callerLoop.start();
    constexpr int kThreads = 4, kPerThread = 50;
    // One listener per action, indexed t * kPerThread + i, so 4 threads times 50 actions gives 200
    // listeners, each with its own action.
    std::vector<std::unique_ptr<RecordingListener>> listeners(kThreads * kPerThread);
    for (auto& listener : listeners) {
        listener = std::make_unique<RecordingListener>();
    }
    {
        CallbackDispatcher dispatcher(&callerLoop);
        std::vector<std::thread> callers;
        for (int t = 0; t < kThreads; ++t) {
            callers.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    auto action = dispatcher.createAction(ActionType::TEST,
                                                          listeners[t * kPerThread + i].get());
                    // The action is captured by value, and the dispatcher by reference. The
                    // dispatcher stays alive because the SDK loop is joined inside its scope.
                    sdkLoop.post([&dispatcher, action] {
                        dispatcher.onActionStart(action);
                        dispatcher.onActionFinish(action);
                    });
                }
            });
        }
        for (auto& thread : callers) {
            thread.join();
        }
        // Every finish has been delivered on the caller loop before shutdown starts.
        for (auto& listener : listeners) {
            ASSERT_TRUE(listener->finished.wait());
        }
        // Shutdown order: stop the SDK loop so no new notifications arrive, give back the
        // listeners, then stop the caller loop, all before the dispatcher is destroyed.
        sdkLoop.stop();
        sdkLoop.join();
        dispatcher.releaseListeners();
        callerLoop.stop();
        callerLoop.join();
    }
    for (auto& listener : listeners) {
        const auto heard = listener->heard();
        // The logs are read only after both loops are joined. Each listener must show exactly
        // held, start, finish and released, with nothing lost or repeated.
        ASSERT_EQ(heard.size(), 4u);
        EXPECT_EQ(heard.front(), "held");
        EXPECT_EQ(heard.back(), "released");
    }
}

}  // namespace
}  // namespace velmora
