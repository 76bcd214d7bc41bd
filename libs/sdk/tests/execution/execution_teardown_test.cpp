#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "execution_fixture.h"

namespace velmora::test {
namespace {

using Apply = ScriptedRequest::Apply;
using Strings = std::vector<std::string>;

// The facade's order: the SDK loop stops first, then the manager goes with actions and requests
// at every stage. Requests that outlive the manager may still finish without reaching it.
TEST_F(ExecutionTest, TearDownWithWorkQueued) {
    Strings applied;
    RecordingRequestListener listener;
    auto sent =
        std::make_shared<ScriptedRequest>("sent", &applied, makeAction(ActionType::GET_NODES, 0));
    auto running = std::make_shared<ScriptedRequest>("running", &applied, nullptr, Apply::kWait);
    auto waiting = std::make_shared<ScriptedRequest>("waiting", &applied,
                                                     makeAction(ActionType::GET_NODES, 0));
    auto persistent = std::make_shared<ScriptedRequest>("persistent", &applied);
    std::vector<std::shared_ptr<MutableActionData>> actions;
    onLoop([&] {
        for (ActionType type : {ActionType::TEST, ActionType::GET_NODES, ActionType::UPDATE}) {
            actions.push_back(std::make_shared<MutableActionData>(type));
            manager->executeAction(actions.back());
        }
        manager->sendRequest(sent, &listener);
        manager->sendLocalRequest(running, &listener);
        manager->sendLocalRequest(waiting, &listener);
        executions->addPersistentNetworkRequest(persistent, &listener);
    });
    stopLoop();
    executions.reset();
    manager.reset();

    EXPECT_TRUE(waiting->isFinished());
    EXPECT_EQ(waiting->getActionData()->getError().getCode(), kForbidden);
    EXPECT_EQ(applied, Strings{"running"});
    const auto heardBefore = listener.heard;
    running->notifyFinished();
    sent->notifyProcessed();
    sent->notifyFinished();
    persistent->notifyFinished();
    EXPECT_EQ(listener.heard, heardBefore);
}

// A manager's end joins its own loops, and no loop thread may wait for a join (every task of
// its loop would wait meanwhile): a manager deleted on its SDK loop, with its processors'
// notifications still queued there, stops a debug build.
TEST_F(ExecutionTest, DeletedOnItsLoopStopsADebugBuild) {
#if defined(NDEBUG) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the check is a debug assertion; death tests fork, which ThreadSanitizer "
                    "does not follow";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(onLoop([&] {
                     RecordingListener heard;
                     auto doomed = std::make_unique<ApiManager>(&heard, &loop, nullptr);
                     for (int i = 0; i < 3; ++i) {
                         doomed->executeAction(std::make_shared<MutableActionData>(ActionType::TEST));
                     }
                     doomed.reset();
                 }),
                 "a loop thread must not wait for a join");
#endif
}

}  // namespace
}  // namespace velmora::test
