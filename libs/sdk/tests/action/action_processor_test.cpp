/*
 * Exercises ActionProcessor's notification path. Start and finish are logged when raised. Each
 * note is queued as a task on the TaskManager; when that task runs, it checks the action's
 * processed and finished flags before reaching the listener and setting the flags. Without a task
 * manager, delivery happens at once, and tasks left by a destroyed processor do nothing. Also
 * covered: start() with its parameter check, checkSession(), finishAbandoned(), and requests that
 * end their action through ActionRequestListener. RecordingListener records arrivals as text such
 * as "start 7".
 */
#include "action/action_processor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "action/account_action.h"
#include "action/action_request_listener.h"
#include "action/cloud_action.h"
#include "action/transfer_action.h"
#include "api/api_manager.h"
#include "loop/task_manager.h"
#include "request/request.h"
#include "request/test_request.h"
#include "support/log_capture.h"
#include "support/recording_listener.h"

namespace velmora {
namespace {

using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

// A processor whose checks answer as the test says.
class ScriptedProcessor : public ActionProcessor {
public:
    using ActionProcessor::ActionProcessor;

    // The fixed name makes every log line of this processor read "[action][<id>]LOGIN".
    void process(const Action& /*action*/) override { ++processCalls; }
    std::int32_t getType() const override { return 8; }
    const char* getName() const override { return "LOGIN"; }
    bool checkParameters(const Action& /*action*/) override { return parametersOk; }
    bool requiresSession(const Action& /*action*/) override { return needsSession; }

    // The defaults let start() pass both checks; tests flip them per case.
    bool parametersOk = true;
    bool needsSession = false;
    int processCalls = 0;
};

std::shared_ptr<MutableActionData> makeAction(ActionType type, std::int32_t id) {
    auto action = std::make_shared<MutableActionData>(type);
    action->setId(id);
    return action;
}

class ActionProcessorTest : public ::testing::Test {
protected:
    void login() {
        manager.login("a@b.c", "session-text", {}, {}, {}, {}, {}, 1, 2, [] {});
    }

    // Members are built in declaration order, so manager, tasks and listener exist before
    // processor takes their addresses.
    ApiManager manager{nullptr, nullptr, nullptr};
    TaskManager tasks;
    test::RecordingListener listener;
    ScriptedProcessor processor{&manager, &tasks, &listener};
    // Id 7 appears in the log prefixes and in notes such as "start 7".
    std::shared_ptr<MutableActionData> action = makeAction(ActionType::LOGIN, 7);
};

enum class Note { kStart, kProgress, kError, kProcessed, kFinish };

// One row: the flags set before notifying, the note or warning expected, and the flags after the
// task has run.
struct GuardCase {
    Note note;
    bool processedBefore;
    bool finishedBefore;
    const char* heard;    // what reaches the listener, or nothing
    const char* warning;  // the warning logged instead, or nothing
    bool processedAfter;
    bool finishedAfter;
};

// Each notification is checked, when its task runs, against the flags of the action data.
TEST_F(ActionProcessorTest, NotificationGuards) {
    const GuardCase cases[] = {
        {Note::kStart, false, false, "start 7", nullptr, false, false},
        {Note::kStart, true, true, nullptr, "Action finished during startup", true, true},
        {Note::kProgress, true, false, "progress 7", nullptr, true, false},
        {Note::kProgress, true, true, nullptr, "Action finished during execution", true, true},
        {Note::kError, false, false, "error 7", nullptr, false, false},
        {Note::kError, true, true, nullptr, "Action finished during execution", true, true},
        {Note::kProcessed, false, false, "processed 7", nullptr, true, false},
        {Note::kProcessed, true, false, nullptr, "Action processed multiple times", true, false},
        {Note::kProcessed, false, true, nullptr, "Action finished during processing", false, true},
        {Note::kFinish, true, false, "finish 7", nullptr, true, true},
        {Note::kFinish, true, true, nullptr, "Action finished before completion", true, true},
        {Note::kFinish, false, false, nullptr, "Action finished without being processed", false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(&c - cases));
        // Each row gets a fresh action so its flags start exactly as the row says. The listener is
        // shared, which is why it is cleared.
        auto subject = makeAction(ActionType::LOGIN, 7);
        if (c.processedBefore)
            subject->setProcessed();
        if (c.finishedBefore)
            subject->setFinished();
        listener.heard.clear();
        test::LogCapture log;
        switch (c.note) {
            case Note::kStart:
                processor.notifyStart(subject);
                break;
            case Note::kProgress:
                processor.notifyProgress(subject);
                break;
            case Note::kError:
                processor.notifyError(subject);
                break;
            case Note::kProcessed:
                processor.notifyProcessed(subject);
                break;
            case Note::kFinish:
                processor.notifyFinish(subject);
                break;
        }
        // Nothing arrives while the task waits in the queue; the guard decides only when
        // executeTasks runs it.
        EXPECT_TRUE(listener.heard.empty()) << "delivered before its task ran";
        tasks.executeTasks();
        EXPECT_EQ(listener.heard,
                  c.heard ? std::vector<std::string>{c.heard} : std::vector<std::string>{});
        // A refused note logs exactly one warning and leaves the flags unchanged; a second
        // processed note, for example, keeps processed true and finished false. Accepted processed
        // and finish notes set their flag, while start, progress and error notes leave both flags
        // as they were.
        EXPECT_EQ(log.count(warn), c.warning ? 1u : 0u);
        if (c.warning) {
            EXPECT_TRUE(log.contains(warn, std::string("[action][7]LOGIN: ") + c.warning));
        }
        EXPECT_EQ(subject->isProcessed(), c.processedAfter);
        EXPECT_EQ(subject->isFinished(), c.finishedAfter);
    }
}

TEST_F(ActionProcessorTest, StartAndFinishAreLoggedWhenRaised) {
    test::LogCapture log;
    processor.notifyStart(action);
    processor.notifyFinish(action);
    // Both lines appear without any task having run, so logging happens when the note is raised,
    // not when it is delivered.
    EXPECT_TRUE(log.contains(info, "[action][7]LOGIN: Action start"));
    EXPECT_TRUE(log.contains(info, "[action][7]LOGIN: Action finished OK"));
    // With an error set, the finish is logged at debug level with the error's code and text
    // instead of "finished OK".
    action->setError(Error(kQuotaExceeded));
    processor.notifyFinish(action);
    EXPECT_TRUE(
        log.contains(debug, "[action][7]LOGIN: Action finished with error 13 (Quota exceeded)"));
}

TEST_F(ActionProcessorTest, RefusedParametersEndTheActionWithError5) {
    processor.parametersOk = false;
    // start() returns false yet still ends the action: start, processed and finish arrive in that
    // order, and the action carries the wrong-parameters error.
    EXPECT_FALSE(processor.start(action));
    tasks.executeTasks();
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"start 7", "processed 7", "finish 7"}));
    EXPECT_EQ(action->getError().getCode(), kWrongParameters);
}

TEST_F(ActionProcessorTest, SessionCheck) {
    struct Case {
        bool needsSession;
        bool loggedIn;
        bool passes;
    };
    // The check fails only when a session is needed and the manager is not logged in.
    for (const Case& c : {Case{false, false, true}, Case{true, false, false},
                          Case{true, true, true}, Case{false, true, true}}) {
        SCOPED_TRACE(std::to_string(c.needsSession) + std::to_string(c.loggedIn));
        // Each case has its own manager, so one case's login cannot carry into the next.
        ApiManager own(nullptr, nullptr, nullptr);
        if (c.loggedIn) {
            own.login("a@b.c", "session-text", {}, {}, {}, {}, {}, 1, 2, [] {});
        }
        test::RecordingListener heard;
        // With a null task manager, notes arrive at once, so heard can be checked without running
        // tasks.
        ScriptedProcessor subject(&own, nullptr, &heard);
        subject.needsSession = c.needsSession;
        auto run = makeAction(ActionType::LOGIN, 7);
        EXPECT_TRUE(subject.start(run));
        // A failed check ends the action: it sends processed and finish after start and sets
        // kForbidden. A passing check leaves only start.
        EXPECT_EQ(subject.checkSession(run), c.passes);
        const std::vector<std::string> refused = {"start 7", "processed 7", "finish 7"};
        EXPECT_EQ(heard.heard, c.passes ? std::vector<std::string>{"start 7"} : refused);
        EXPECT_EQ(run->getError().getCode(), c.passes ? kSuccess : kForbidden);
    }
}

TEST_F(ActionProcessorTest, FinishBeforeProcessedLeavesTheActionOpen) {
    // This finish is refused when its task runs, because the action is not processed yet. The
    // queue keeps call order, so the processed note lands between the two finishes and the second
    // finish is accepted.
    processor.notifyFinish(action);
    processor.notifyProcessed(action);
    processor.notifyFinish(action);
    tasks.executeTasks();
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"processed 7", "finish 7"}));
    EXPECT_TRUE(action->isFinished());
}

TEST_F(ActionProcessorTest, WithoutTaskManagerNotificationsArriveAtOnce) {
    ScriptedProcessor inline_(&manager, nullptr, &listener);
    inline_.notifyStart(action);
    EXPECT_EQ(listener.heard, std::vector<std::string>{"start 7"});
}

TEST_F(ActionProcessorTest, WithoutListenerOnlyLogs) {
    ScriptedProcessor silent(&manager, &tasks, nullptr);
    test::LogCapture log;
    silent.notifyStart(action);
    silent.notifyProcessed(action);
    silent.notifyFinish(action);
    tasks.executeTasks();
    EXPECT_TRUE(log.contains(info, "[action][7]LOGIN: Action start"));
    EXPECT_TRUE(log.contains(info, "[action][7]LOGIN: Action finished OK"));
    // The logs still appear, but without a listener the processed flag is never set.
    EXPECT_FALSE(action->isProcessed());
}

TEST_F(ActionProcessorTest, BackupFinishListenerHearsFirst) {
    for (ActionType type : {ActionType::BACKUP, ActionType::UPLOAD}) {
        SCOPED_TRACE(static_cast<int>(type));
        std::vector<std::string> order;
        // Only the third callback is given. The expected order shows it runs once per listener,
        // for the finish.
        ActionListener scheduler({}, {}, [&](auto) { order.push_back("scheduler"); }, {});
        ActionListener own({}, {}, [&](auto) { order.push_back("own"); }, {});
        ScriptedProcessor subject(&manager, nullptr, &own);
        auto run = makeAction(type, 3);
        run->setListener(&scheduler);
        subject.notifyProcessed(run);
        subject.notifyFinish(run);
        // For BACKUP, the listener set on the action hears the finish before the processor's own
        // listener. For UPLOAD, the action's listener is not called.
        const std::vector<std::string> expected = type == ActionType::BACKUP
                                                      ? std::vector<std::string>{"scheduler", "own"}
                                                      : std::vector<std::string>{"own"};
        EXPECT_EQ(order, expected);
    }
}

TEST_F(ActionProcessorTest, TasksOfADeletedProcessorDoNothing) {
    auto doomed = std::make_unique<ScriptedProcessor>(&manager, &tasks, &listener);
    doomed->notifyStart(action);
    doomed->notifyProcessed(action);
    doomed.reset();
    tasks.executeTasks();
    EXPECT_TRUE(listener.heard.empty());
    // Both queued tasks are dropped once the processor is gone: nothing is delivered and no flag
    // is set.
    EXPECT_FALSE(action->isProcessed());
}

TEST_F(ActionProcessorTest, AbandonedActionsEndOnceWithTheError) {
    // Nothing sent yet: processed and finish both follow.
    processor.finishAbandoned(action, Error(kUnknownError));
    tasks.executeTasks();
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"processed 7", "finish 7"}));
    // finishAbandoned supplies the missing processed note before the finish and stores the given
    // error on the action.
    EXPECT_EQ(action->getError().getCode(), kUnknownError);

    // Processed already raised: only the finish is missing.
    listener.heard.clear();
    auto half = makeAction(ActionType::LOGIN, 8);
    processor.notifyProcessed(half);
    processor.finishAbandoned(half, Error(kUnknownError));
    tasks.executeTasks();
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"processed 8", "finish 8"}));

    // Finished by then: its outcome stands.
    listener.heard.clear();
    auto done = makeAction(ActionType::LOGIN, 9);
    processor.notifyProcessed(done);
    processor.notifyFinish(done);
    processor.finishAbandoned(done, Error(kUnknownError));
    tasks.executeTasks();
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"processed 9", "finish 9"}));
    // An abandon call after a delivered finish adds no note and keeps the success result.
    EXPECT_EQ(done->getError().getCode(), kSuccess);
}

TEST_F(ActionProcessorTest, ActionNeedingSessionIsRefusedWithoutOne) {
    GetNodesAction nodes(&manager, &tasks, &listener);
    auto run = makeAction(ActionType::GET_NODES, 4);
    EXPECT_TRUE(nodes.start(run));
    EXPECT_FALSE(nodes.checkSession(run));
    login();
    // After login, the same processor passes for a new action. The earlier refusal already set
    // kForbidden on run.
    EXPECT_TRUE(nodes.checkSession(makeAction(ActionType::GET_NODES, 5)));
    tasks.executeTasks();
    EXPECT_EQ(run->getError().getCode(), kForbidden);
}

// A request finishing is its action finishing: the request has stored the results already.
TEST_F(ActionProcessorTest, FinishedRequestFinishesItsAction) {
    UploadAction upload(&manager, &tasks, &listener);
    auto run = makeAction(ActionType::UPLOAD, 11);
    auto request = std::make_shared<Request>(RequestKind::Upload, run);
    request->setListener(&upload);
    upload.notifyProcessed(run);
    // Finishing the request with an error finishes the action with that same error, after the
    // processed note already sent.
    request->finishWithError(Error(kQuotaExceeded));
    tasks.executeTasks();
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"processed 11", "finish 11"}));
    EXPECT_EQ(run->getError().getCode(), kQuotaExceeded);

    // A request without an action produces no note on finishing, so the listener still has only
    // the two notes from above.
    auto orphan = std::make_shared<Request>(RequestKind::Upload, nullptr);
    orphan->setListener(&upload);
    orphan->notifyFinished();  // no action: nothing to finish
    tasks.executeTasks();
    EXPECT_EQ(listener.heard.size(), 2u);
}

// An action of the usual kind: accepted, then one request whose finish ends it.
class AskingAction : public ScriptedProcessor, public ActionRequestListener {
public:
    // ActionRequestListener is handed this processor to report request results to. local picks the
    // sending path in process().
    AskingAction(ApiManager* manager, TaskManager* tasks, ActionListener* listener, bool local)
        : ScriptedProcessor(manager, tasks, listener), ActionRequestListener(this), local_(local) {}

    void process(const Action& action) override {
        if (local_) {
            sendLocalRequest(action, std::make_shared<Request>(RequestKind::Destroy, action));
        } else {
            // The server path keeps the request so the test can raise its processed note by hand.
            request = std::make_shared<TestRequest>(action);
            sendRequest(action, request);
        }
    }

    std::shared_ptr<TestRequest> request;

private:
    const bool local_;
};

TEST_F(ActionProcessorTest, ServerRequestEndsTheActionWhenItFinishes) {
    // The request goes out on the manager's network loop, which logs: the capture must outlive
    // that loop, so the manager here is made (and joined) inside the capture's lifetime.
    test::LogCapture log;
    ApiManager sending{nullptr, nullptr, nullptr};
    AskingAction asking(&sending, &tasks, &listener, false);
    asking.process(action);
    // Sending logs the request start under the exemngr prefix, with the action id and the
    // request's type name.
    EXPECT_TRUE(log.contains(
        info, "[exemngr][7]" + std::string(asking.request->getTypeName()) + ": API request start"));
    asking.request->notifyProcessed();  // as the request channel does with the response
    tasks.executeTasks();
    // The request's processed note, once run through the task queue, yields both processed and
    // finish for the action.
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"processed 7", "finish 7"}));
}

TEST_F(ActionProcessorTest, LocalRequestEndsTheActionWhenItFinishes) {
    AskingAction asking(&manager, &tasks, &listener, true);
    asking.process(action);
    // A local request completes through the task queue alone, with no manual note.
    tasks.executeTasks();
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"processed 7", "finish 7"}));
}

}  // namespace
}  // namespace velmora
