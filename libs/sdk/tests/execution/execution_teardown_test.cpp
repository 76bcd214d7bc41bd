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

// A manager deleted on its own loop while its processors' notifications are still queued there:
// the queued tasks find the processors gone and do nothing.
TEST_F(ExecutionTest, DeletedOnItsLoopWithNotificationsQueued) {
    RecordingListener heard;
    std::vector<std::shared_ptr<MutableActionData>> actions;
    onLoop([&] {
        auto doomed = std::make_unique<ApiManager>(&heard, &loop, nullptr);
        for (int i = 0; i < 3; ++i) {
            actions.push_back(std::make_shared<MutableActionData>(ActionType::TEST));
            doomed->executeAction(actions.back());
        }
    });
    EXPECT_TRUE(heard.heard.empty());
    for (const auto& action : actions) {
        EXPECT_FALSE(action->isFinished());
    }
}

}  // namespace
}  // namespace velmora::test
