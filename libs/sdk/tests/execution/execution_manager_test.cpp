/*
 * Tests of the execution manager on the real SDK loop. Actions go through the API manager;
 * scripted requests go straight into the test's own manager as network (api), local or persistent
 * requests. Each test fires their processed and finished callbacks in a chosen order. It then
 * reads three records: the applied list for whose results ran and in what order, the listener's
 * record for the callbacks passed on, and the captured log for the lines the manager wrote. A
 * request whose applyResults waits holds back every later one until its finish.
 */
#include "execution/execution_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "execution_fixture.h"
#include "support/log_capture.h"

namespace velmora::test {
namespace {

using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;
using Apply = ScriptedRequest::Apply;
using Strings = std::vector<std::string>;

// The prefix of the manager's request log lines, e.g. a request for action id 2 gives
// "[exemngr][2]" then its type name and ": ". A request made without an action shows id 0, as the
// listener records below bear out.
std::string tag(const std::shared_ptr<Request>& request) {
    return "[exemngr][" + std::to_string(request->getActionId()) + "]" +
           std::string(request->getTypeName()) + ": ";
}

// Three GET_LINK_INFO actions are queued in one loop task, so all are waiting before the first
// runs.
TEST_F(ExecutionTest, QueuedActionsRunOneAfterAnother) {
    // A type that needs no session and ends inside process(): a link it cannot read.
    std::vector<std::shared_ptr<MutableActionData>> actions;
    log.clear();
    onLoop([&] {
        for (int i = 0; i < 3; ++i) {
            actions.push_back(std::make_shared<MutableActionData>(ActionType::GET_LINK_INFO));
            actions.back()->setText7("not a link");
            manager->executeAction(actions.back());
        }
    });
    // executeAction hands out ids in call order, each one more than the last.
    const std::int32_t first = actions[0]->getId();
    EXPECT_EQ(actions[1]->getId(), first + 1);
    EXPECT_EQ(actions[2]->getId(), first + 2);

    // Each action ran to the end of its process() before the next one started.
    Strings steps;
    // Only the start and finish lines are kept: if a second action started before the first
    // finished, its start would sit between them and the comparison would fail.
    for (const auto& line : log.lines()) {
        if (line.text.find("Action start") != std::string::npos ||
            line.text.find("Action finished") != std::string::npos) {
            steps.push_back(line.text);
        }
    }
    Strings expected;
    for (const auto& action : actions) {
        const std::string prefix = "[action][" + std::to_string(action->getId()) + "]GET_LINK_INFO: ";
        expected.push_back(prefix + "Action start");
        expected.push_back(prefix + "Action finished with error 5 (Wrong parameters)");
    }
    EXPECT_EQ(steps, expected);

    // The dispatcher must hear start, processed and finish for each action in turn, never one
    // action's events inside another's.
    Strings heard;
    for (const auto& action : actions) {
        const std::string id = std::to_string(action->getId());
        heard.insert(heard.end(), {"start " + id, "processed " + id, "finish " + id});
        EXPECT_EQ(action->getError().getCode(), kWrongParameters);
    }
    EXPECT_EQ(dispatcher.heard, heard);
}

TEST_F(ExecutionTest, ActionsNeedingASessionAreRefusedWithoutOne) {
    auto action = std::make_shared<MutableActionData>(ActionType::GET_NODES);
    // GET_NODES needs a session and the fixture's manager has none, so the action is refused with
    // kForbidden and still marked finished.
    onLoop([&] { manager->executeAction(action); });
    EXPECT_EQ(action->getError().getCode(), kForbidden);
    EXPECT_TRUE(action->isFinished());
}

// The first request applies its results and then waits (Apply::kWait) until the test calls
// notifyFinished on it.
TEST_F(ExecutionTest, RequestsApplyTheirResultsOneAtATime) {
    Strings applied;
    RecordingRequestListener listener;
    auto first = std::make_shared<ScriptedRequest>(
        "first", &applied, makeAction(ActionType::GET_NODES, 1), Apply::kWait);
    auto second =
        std::make_shared<ScriptedRequest>("second", &applied, makeAction(ActionType::GET_NODES, 2));
    onLoop([&] {
        executions->enqueueApiRequest(first, &listener);
        executions->enqueueApiRequest(second, &listener);
        // Both answers arrive in the order the requests were sent, in the same loop task.
        first->notifyProcessed();
        second->notifyProcessed();
    });
    // The second is already processed but is not applied while the first still runs.
    EXPECT_EQ(applied, Strings{"first"});
    onLoop([&] { first->notifyFinished(); });
    EXPECT_EQ(applied, (Strings{"first", "second"}));
    // Processed callbacks reach the listener as the answers come; only applying and finishing wait
    // their turn.
    EXPECT_EQ(listener.heard, (Strings{"processed 1", "processed 2", "finished 1", "finished 2"}));
}

// A local request queued behind a network request that is still applying.
TEST_F(ExecutionTest, LocalRequestWaitsItsTurn) {
    Strings applied;
    RecordingRequestListener listener;
    auto network = std::make_shared<ScriptedRequest>("network", &applied, nullptr, Apply::kWait);
    auto local = std::make_shared<ScriptedRequest>("local", &applied);
    log.clear();
    onLoop([&] {
        executions->enqueueApiRequest(network, &listener);
        network->notifyProcessed();
        executions->enqueueLocalRequest(local, &listener);
    });
    EXPECT_EQ(applied, Strings{"network"});
    // The start line is written at enqueue, even though applying has to wait.
    EXPECT_TRUE(log.contains(info, tag(local) + "Local request start"));
    onLoop([&] { network->notifyFinished(); });
    EXPECT_EQ(applied, (Strings{"network", "local"}));
}

// Two kinds of stray callback: one from a request that was never enqueued, and one that arrives
// out of order.
TEST_F(ExecutionTest, CallbacksThatMatchNoQueueAreLoggedAndGoOn) {
    Strings applied;
    RecordingRequestListener listener;
    auto stray = std::make_shared<ScriptedRequest>("stray", &applied, nullptr, Apply::kWait);
    auto first = std::make_shared<ScriptedRequest>(
        "first", &applied, makeAction(ActionType::GET_NODES, 1), Apply::kWait);
    auto second =
        std::make_shared<ScriptedRequest>("second", &applied, makeAction(ActionType::GET_NODES, 2));
    log.clear();
    onLoop([&] {
        // Processed without being sent: still applies its results.
        stray->setListener(executions.get());
        stray->notifyProcessed();
    });
    // The warning does not stop applying: the stray's results are still applied.
    EXPECT_TRUE(log.contains(warn, tag(stray) + "Unexpected callback"));
    EXPECT_EQ(applied, Strings{"stray"});

    onLoop([&] {
        // The stray's finish finds no listener entry, because it was never enqueued.
        stray->notifyFinished();
        executions->enqueueApiRequest(first, &listener);
        executions->enqueueApiRequest(second, &listener);
        second->notifyProcessed();  // answered out of order
    });
    EXPECT_TRUE(log.contains(err, tag(stray) + "Request listener not found"));
    EXPECT_TRUE(log.contains(
        warn, tag(second) + "Request mismatch -> [1]" + std::string(first->getTypeName())));
    EXPECT_EQ(applied, (Strings{"stray", "second"}));

    // The mismatch took `second` off the network queue, not `first`: its own answer finds it.
    log.clear();
    onLoop([&] {
        first->notifyProcessed();
        first->notifyFinished();
    });
    EXPECT_FALSE(log.contains(warn, tag(first) + "Request mismatch -> [2]" +
                                        std::string(second->getTypeName())));
    // No error lines means first's processed and finished each found their entries.
    EXPECT_EQ(log.count(err), 0u);
    EXPECT_EQ(applied, (Strings{"stray", "second", "first"}));
    // Callbacks are passed on in the order the requests finished, not the order they were sent.
    EXPECT_EQ(listener.heard,
              (Strings{"processed 2", "finished 2", "processed 1", "finished 1"}));
}

// The order check is there to show where answers and sent requests part: after one answer out
// of its place (early, or for a request this manager never sent), the answers that come in the
// order the requests went out match again.
TEST_F(ExecutionTest, AfterAMismatchAnswersInOrderMatchAgain) {
    // Each case lists which requests answer, in the order the answers come.
    struct Case {
        const char* name;
        // Indexes into the requests: the first three are sent in order, the fourth never is.
        std::vector<int> answered;
    };
    // In "one answered early", r1's answer meets r0 at the front; the other two then match. In "an
    // answer nobody sent for", r3 meets r0 at the front, and r0, r1 and r2 then match.
    const Case cases[] = {
        {"one answered early", {1, 0, 2}},
        {"an answer nobody sent for", {3, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strings applied;
        RecordingRequestListener listener;
        std::vector<std::shared_ptr<ScriptedRequest>> requests;
        for (int i = 0; i < 4; ++i) {
            requests.push_back(std::make_shared<ScriptedRequest>(
                "r" + std::to_string(i), &applied, makeAction(ActionType::GET_NODES, 10 + i)));
        }
        log.clear();
        onLoop([&] {
            for (int i = 0; i < 3; ++i) executions->enqueueApiRequest(requests[i], &listener);
            // r3 gets the manager as listener without being enqueued. With requests still queued,
            // its answer counts as a mismatch, not as an unexpected callback.
            requests[3]->setListener(executions.get());
            for (int index : c.answered) requests[index]->notifyProcessed();
        });
        std::size_t mismatches = 0;
        std::size_t unexpected = 0;
        for (const auto& line : log.lines()) {
            mismatches += line.text.find("Request mismatch") != std::string::npos ? 1 : 0;
            unexpected += line.text.find("Unexpected callback") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(mismatches, 1u);
        EXPECT_EQ(unexpected, 0u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(log.contains(err, tag(requests[i]) + "Request unexpectedly finished"));
        }
        // Every answer applies its results, the mismatched one too, so there are as many applied
        // entries as answers.
        EXPECT_EQ(applied.size(), c.answered.size());
    }
}

// A request without a message finishes early from behind one that went out; it must leave the
// network queue from where it stands, or every later response is paired with the wrong entry.
TEST_F(ExecutionTest, EarlyFinishLeavesTheNetworkQueueFromAnyPlace) {
    // messageless is queued behind sent and finishes with an error before any answer arrives.
    Strings applied;
    RecordingRequestListener listener;
    auto sent =
        std::make_shared<ScriptedRequest>("sent", &applied, makeAction(ActionType::GET_NODES, 1));
    auto messageless =
        std::make_shared<ScriptedRequest>("messageless", &applied, makeAction(ActionType::GET_NODES, 2));
    auto later =
        std::make_shared<ScriptedRequest>("later", &applied, makeAction(ActionType::GET_NODES, 3));
    log.clear();
    onLoop([&] {
        executions->enqueueApiRequest(sent, &listener);
        executions->enqueueApiRequest(messageless, &listener);
        messageless->finishWithError(Error(kWrongParameters));
    });
    // An early finish of a queued network request is logged as premature, not as unknown, so its
    // entry was found.
    EXPECT_TRUE(log.contains(err, tag(messageless) + "Network request finished prematurely"));
    EXPECT_FALSE(log.contains(err, tag(messageless) + "Request unexpectedly finished"));
    // If messageless were still queued, sent's answer would match. later's answer would then meet
    // messageless at the front and log a mismatch.
    onLoop([&] {
        sent->notifyProcessed();
        executions->enqueueApiRequest(later, &listener);
        later->notifyProcessed();
    });
    EXPECT_FALSE(log.contains(warn, "Request mismatch"));
    EXPECT_FALSE(log.contains(warn, "Unexpected callback"));
    EXPECT_EQ(applied, (Strings{"sent", "later"}));
    // "finished 2" comes first and has no "processed 2": the early finish is passed on at once.
    EXPECT_EQ(listener.heard,
              (Strings{"finished 2", "processed 1", "finished 1", "processed 3", "finished 3"}));
}

TEST_F(ExecutionTest, FinishOfAnUnknownRequest) {
    Strings applied;
    auto unknown = std::make_shared<ScriptedRequest>("unknown", &applied);
    log.clear();
    // A finish from a request that was never enqueued logs two errors: no queue held it and no
    // listener entry exists.
    onLoop([&] {
        unknown->setListener(executions.get());
        unknown->notifyFinished();
    });
    EXPECT_TRUE(log.contains(err, tag(unknown) + "Request unexpectedly finished"));
    EXPECT_TRUE(log.contains(err, tag(unknown) + "Request listener not found"));
}

// Requests ended early by a running request that changes the session are expected; by any other
// they are worth an error line.
TEST_F(ExecutionTest, EarlyFinishesAreErrorsUnlessTheSessionChanges) {
    // running is the type of the request applying at the time; logged says whether early finishes
    // during it must write error lines.
    struct Case {
        ActionType running;
        bool logged;
    };
    // LOGOUT, DESTROY and LOGIN expect early finishes. GET_NODES and UPDATE do not.
    for (const Case& c : {Case{ActionType::LOGOUT, false}, Case{ActionType::GET_NODES, true},
                          Case{ActionType::DESTROY, false}, Case{ActionType::LOGIN, false},
                          Case{ActionType::UPDATE, true}}) {
        SCOPED_TRACE(actionTypeName(c.running));
        Strings applied;
        RecordingRequestListener listener;
        auto running = std::make_shared<ScriptedRequest>("running", &applied,
                                                         makeAction(c.running, 1), Apply::kWait);
        auto waiting = std::make_shared<ScriptedRequest>("waiting", &applied,
                                                         makeAction(ActionType::GET_NODES, 2));
        auto sent = std::make_shared<ScriptedRequest>("sent", &applied,
                                                      makeAction(ActionType::GET_NODES, 3));
        auto persistent = std::make_shared<ScriptedRequest>("persistent", &applied);
        log.clear();
        onLoop([&] {
            // The persistent request is added with no listener, so its finish is never passed on
            // and does not appear in the listener record.
            executions->addPersistentNetworkRequest(persistent, nullptr);
            executions->enqueueApiRequest(running, &listener);
            running->notifyProcessed();
            executions->enqueueLocalRequest(waiting, &listener);
            executions->enqueueApiRequest(sent, &listener);
            // All three finish with kForbidden while running is still applying, before running's
            // own finish.
            waiting->finishWithError(Error(kForbidden));
            sent->finishWithError(Error(kForbidden));
            persistent->finishWithError(Error(kForbidden));
            running->notifyFinished();
        });
        EXPECT_EQ(log.contains(err, tag(waiting) + "Processed request finished prematurely"),
                  c.logged);
        EXPECT_EQ(log.contains(err, tag(sent) + "Network request finished prematurely"), c.logged);
        EXPECT_EQ(log.contains(err, tag(persistent) + "Persistent request finished prematurely"),
                  c.logged);
        // Requests that finished early never apply their results.
        EXPECT_EQ(applied, Strings{"running"});
        // The early finishes are passed on before running's own finish. running is processed (id
        // 1) and applies first; the waiting (2) and sent (3) requests finish while it runs;
        // running finishes last.
        EXPECT_EQ(listener.heard,
                  (Strings{"processed 1", "finished 2", "finished 3", "finished 1"}));
    }
}

TEST_F(ExecutionTest, PersistentRequestsKeepTheirListener) {
    Strings applied;
    RecordingRequestListener listener;
    auto persistent = std::make_shared<ScriptedRequest>("persistent", &applied);
    auto plain = std::make_shared<ScriptedRequest>("plain", &applied);
    log.clear();
    onLoop([&] {
        executions->addPersistentNetworkRequest(persistent, &listener);
        // Each batch rearms the request before its answer, as the request does itself. Then its
        // results apply and its finish follows at once (Apply::kFinish).
        for (int batch = 0; batch < 2; ++batch) {
            persistent->rearmForNextBatch();
            persistent->notifyProcessed();
        }
        executions->enqueueApiRequest(plain, &listener);
        plain->notifyProcessed();
    });
    EXPECT_TRUE(log.contains(info, tag(persistent) + "Persistent request added"));
    EXPECT_TRUE(log.contains(info, tag(persistent) + "Persistent request processed"));
    EXPECT_EQ(applied, (Strings{"persistent", "persistent", "plain"}));
    // The record holds three processed/finished pairs, all with id 0: two for the persistent
    // request's batches and one for plain. None of these requests has an action.
    EXPECT_EQ(listener.heard, (Strings{"processed 0", "finished 0", "processed 0", "finished 0",
                                       "processed 0", "finished 0"}));
    // The persistent request's listener entry survives its finishes, unlike a plain request's.
    EXPECT_FALSE(log.contains(err, tag(persistent) + "Request listener not found"));

    // The plain request's entry went with its finish.
    onLoop([&] { executions->finished(plain); });
    EXPECT_TRUE(log.contains(err, tag(plain) + "Request listener not found"));
}

TEST_F(ExecutionTest, ActionOfAnUnknownTypeIsDropped) {
    log.clear();
    // 100 is not an ActionType the manager knows; the tag shows an empty type name.
    auto invalid = std::make_shared<MutableActionData>(100);
    invalid->setId(5);
    onLoop([&] { executions->enqueueAction(invalid); });
    EXPECT_TRUE(log.contains(err, "[exemngr][5]: Wrong action type: 100"));
    // An action of unknown type is dropped: no dispatcher callback is made and the action is not
    // finished.
    EXPECT_TRUE(dispatcher.heard.empty());
    EXPECT_FALSE(invalid->isFinished());
}

TEST_F(ExecutionTest, NotificationsOfActionsNotHeldAreDropped) {
    auto held = makeAction(ActionType::GET_LINK_INFO, 500);
    auto stranger = makeAction(ActionType::GET_LINK_INFO, 501);
    auto twin = makeAction(ActionType::GET_LINK_INFO, 500);
    auto otherType = makeAction(ActionType::LOGIN, 500);
    log.clear();
    onLoop([&] {
        // The three calls below run before held's own queued notifications. Each checks a
        // different way of not matching it.
        executions->enqueueAction(held);  // its notifications are still queued on the loop
        executions->onActionStart(stranger);
        executions->onActionFinish(twin);
        executions->onActionProgress(otherType);
    });
    // Id 501 is not held at all.
    EXPECT_TRUE(log.contains(warn, "[action][501]GET_LINK_INFO: Action not found"));
    // Same id and type as held but a different object.
    EXPECT_TRUE(log.contains(err, "[action][500]GET_LINK_INFO: Wrong action pointer"));
    // Same id but another type; the line names the held action's type.
    EXPECT_TRUE(log.contains(err, "[action][500]LOGIN: Incorrect action type (GET_LINK_INFO)"));
    // Only held's own notifications reach the dispatcher.
    EXPECT_EQ(dispatcher.heard, (Strings{"start 500", "processed 500", "finish 500"}));

    // Finished actions are no longer held.
    onLoop([&] { executions->onActionError(held); });
    EXPECT_TRUE(log.contains(warn, "[action][500]GET_LINK_INFO: Action not found"));
}

// running is a LOGOUT that waits after applying. Two local requests wait behind it when reset is
// called.
TEST_F(ExecutionTest, ResetFailsTheRequestsWaitingForResults) {
    Strings applied;
    RecordingRequestListener listener;
    auto running = std::make_shared<ScriptedRequest>(
        "running", &applied, makeAction(ActionType::LOGOUT, 1), Apply::kWait);
    std::vector<std::shared_ptr<ScriptedRequest>> waiting;
    for (int id = 2; id <= 3; ++id) {
        waiting.push_back(std::make_shared<ScriptedRequest>("waiting", &applied,
                                                            makeAction(ActionType::GET_NODES, id)));
    }
    onLoop([&] {
        executions->enqueueApiRequest(running, &listener);
        running->notifyProcessed();
        for (const auto& request : waiting) {
            executions->enqueueLocalRequest(request, &listener);
        }
        executions->reset();
    });
    // reset finishes each waiting request with kForbidden straight away, before the running one
    // ends.
    for (const auto& request : waiting) {
        EXPECT_TRUE(request->isFinished());
        EXPECT_EQ(request->getActionData()->getError().getCode(), kForbidden);
    }
    onLoop([&] { running->notifyFinished(); });
    // Only the running request ever applies its results, even after its finish.
    EXPECT_EQ(applied, Strings{"running"});
    EXPECT_EQ(listener.heard, (Strings{"processed 1", "finished 2", "finished 3", "finished 1"}));
}

// A request that finished while it waited in the processed queue used to become the running
// request for good, holding back every later one.
TEST_F(ExecutionTest, FinishedRequestsLeaveTheProcessedQueue) {
    Strings applied;
    RecordingRequestListener listener;
    auto running = std::make_shared<ScriptedRequest>("running", &applied, nullptr, Apply::kWait);
    auto next = std::make_shared<ScriptedRequest>("next", &applied, nullptr, Apply::kWait);
    auto gone = std::make_shared<ScriptedRequest>("gone", &applied);
    auto last = std::make_shared<ScriptedRequest>("last", &applied);
    log.clear();
    onLoop([&] {
        // running and next wait after applying; gone and last finish as soon as they apply.
        for (const auto& request : {running, next, gone, last}) {
            executions->enqueueLocalRequest(request, &listener);
        }
        // gone is third in the queue when it finishes. It is dropped with a warning so that the
        // queue can move past it later.
        gone->finishWithError(Error(kCancelled));  // not at the front: unexpected
        running->notifyFinished();
        next->notifyFinished();
    });
    // After running and next finish, last is applied and gone is skipped.
    EXPECT_EQ(applied, (Strings{"running", "next", "last"}));
    EXPECT_TRUE(log.contains(warn, tag(gone) + "Finished request dropped"));

    // reset() cannot finish such a request either: it leaves the queue all the same.
    auto blocker = std::make_shared<ScriptedRequest>("blocker", &applied, nullptr, Apply::kWait);
    auto stale = std::make_shared<ScriptedRequest>("stale", &applied);
    onLoop([&] {
        executions->enqueueLocalRequest(blocker, &listener);
        executions->enqueueLocalRequest(stale, &listener);
        // With its listener cleared, stale's finish never reaches the manager.
        stale->setListener(nullptr);
        stale->notifyFinished();
        executions->reset();
        blocker->notifyFinished();
    });
    // stale is never applied: it leaves the queue at reset even though reset cannot finish it.
    // Nothing runs after blocker's finish.
    EXPECT_EQ(applied, (Strings{"running", "next", "last", "blocker"}));
}

TEST_F(ExecutionTest, ResultsThatThrowFinishTheRequestWithError9) {
    Strings applied;
    RecordingRequestListener listener;
    auto broken = std::make_shared<ScriptedRequest>(
        "broken", &applied, makeAction(ActionType::GET_NODES, 1), Apply::kThrow);
    auto next = std::make_shared<ScriptedRequest>("next", &applied);
    log.clear();
    // Two local requests with no processed callbacks, queued in one loop task. Each is applied in
    // turn as soon as it reaches the front.
    onLoop([&] {
        executions->enqueueLocalRequest(broken, &listener);
        executions->enqueueLocalRequest(next, &listener);
    });
    // The throw does not block the queue: next is still applied.
    EXPECT_EQ(applied, (Strings{"broken", "next"}));
    EXPECT_EQ(broken->getActionData()->getError().getCode(), kUnknownError);
    EXPECT_TRUE(log.contains(err, tag(broken) + "Applying results failed: broken response"));
    // Local requests report only finished. broken shows id 1; next has no action, so it shows id
    // 0.
    EXPECT_EQ(listener.heard, (Strings{"finished 1", "finished 0"}));
}

// A request listener that throws (an action's finish step) ends the request's action instead of
// leaving it open.
TEST_F(ExecutionTest, ListenerThatThrowsEndsTheAction) {
    // The throwing finished step stands in for an action's finish step.
    struct Throwing : RequestListener {
        void finished(std::shared_ptr<Request> /*request*/) override {
            throw std::runtime_error("bad step");
        }
    } throwing;
    Strings applied;
    auto action = std::make_shared<MutableActionData>(ActionType::GET_NODES);
    auto request = std::make_shared<ScriptedRequest>("request", &applied, action);
    log.clear();
    // The request applies and finishes at once (Apply::kFinish), so the throw comes from inside
    // that finish.
    onLoop([&] { executions->enqueueLocalRequest(request, &throwing); });
    EXPECT_TRUE(log.contains(err, tag(request) + "Request listener failed: bad step"));
    // The failure still ends the action, with kUnknownError.
    EXPECT_TRUE(action->isFinished());
    EXPECT_EQ(action->getError().getCode(), kUnknownError);
}

}  // namespace
}  // namespace velmora::test
