#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/api_manager.h"
#include "execution/execution_manager.h"
#include "loop/libuv_loop.h"
#include "request/network_request.h"
#include "support/log_capture.h"
#include "support/recording_listener.h"
#include "velmora/mutable_action_data.h"

namespace velmora::test {

// A network request whose applyResults writes its name down and then does what the test asks.
class ScriptedRequest : public NetworkRequest {
public:
    enum class Apply { kFinish, kWait, kThrow };

    ScriptedRequest(std::string name, std::vector<std::string>* applied,
                    std::shared_ptr<MutableActionData> action = nullptr,
                    Apply apply = Apply::kFinish)
        : NetworkRequest(RequestKind::GetNodes, std::move(action)),
          name_(std::move(name)),
          applied_(applied),
          apply_(apply) {}

    void applyResults(ApiManager& /*manager*/) override {
        applied_->push_back(name_);
        if (apply_ == Apply::kThrow) {
            throw std::runtime_error("broken response");
        }
        if (apply_ == Apply::kFinish) {
            notifyFinished();
        }
    }
    bool processFlatbuffer(const std::uint8_t* /*data*/, std::size_t /*length*/) override {
        return true;
    }
    // As a leading or trailing request does before each batch.
    void rearmForNextBatch() { rearm(); }

private:
    const std::string name_;
    std::vector<std::string>* const applied_;
    const Apply apply_;
};

// Records the request callbacks it hears as "<what> <request action id>".
class RecordingRequestListener : public RequestListener {
public:
    void processed(std::shared_ptr<Request> request) override { note("processed", request); }
    void finished(std::shared_ptr<Request> request) override { note("finished", request); }

    std::vector<std::string> heard;

private:
    void note(const char* what, const std::shared_ptr<Request>& request) {
        heard.push_back(std::string(what) + " " + std::to_string(request->getActionId()));
    }
};

inline std::shared_ptr<MutableActionData> makeAction(ActionType type, std::int32_t id) {
    auto action = std::make_shared<MutableActionData>(type);
    action->setId(id);
    return action;
}

// An API manager on a real SDK loop; the test body runs on that loop, as the SDK's own code
// does. The loop is stopped and joined before the manager goes, as the facade does.
class ExecutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop.start();
        manager = std::make_unique<ApiManager>(&dispatcher, &loop, nullptr);
        executions = std::make_unique<ExecutionManager>(manager.get());
    }
    void TearDown() override {
        stopLoop();
        executions.reset();
        manager.reset();
    }

    void stopLoop() {
        if (!loopStopped_) {
            loop.stop();
            loop.join();
            loopStopped_ = true;
        }
    }

    // Runs `body` on the loop and returns once it and the notification tasks it raised (and
    // those they raised in turn) have run.
    void onLoop(const std::function<void()>& body) {
        runOnLoop(body);
        for (int pass = 0; pass < 4; ++pass) {
            runOnLoop([] {});
        }
    }

    // Made the default logger before any loop thread runs: replacing it while loop threads
    // log is a race in spdlog. Tests clear it where they start looking.
    LogCapture log;
    LibuvLoop loop;
    RecordingListener dispatcher;
    std::unique_ptr<ApiManager> manager;
    // A manager of the test's own, driven directly; the API manager above is its owner.
    std::unique_ptr<ExecutionManager> executions;

private:
    bool loopStopped_ = false;

    void runOnLoop(const std::function<void()>& body) {
        std::promise<void> done;
        loop.post([&] {
            body();
            done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
};

}  // namespace velmora::test
