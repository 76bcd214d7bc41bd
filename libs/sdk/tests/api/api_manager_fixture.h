#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "api/api_manager.h"
#include "config/deployment_settings.h"
#include "http/curl_http.h"
#include "loop/libuv_loop.h"
#include "support/log_capture.h"
#include "support/loopback_https_service.h"
#include "support/test_signal.h"
#include "velmora/action_data.h"
#include "velmora/event_data.h"
#include "velmora/multi_listener.h"

namespace velmora::test {

// Stands for the callback dispatcher: keeps what the manager passes on, from any thread.
class RecordingDispatcher : public MultiListener {
public:
    void onActionFinish(std::shared_ptr<ActionData> action) override {
        std::lock_guard lock(mutex_);
        finished_.push_back(std::move(action));
    }
    void onEvent(std::shared_ptr<EventData> event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::shared_ptr<EventData>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::shared_ptr<ActionData>> finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<EventData>> events_;
    std::vector<std::shared_ptr<ActionData>> finished_;
};

// An API manager on a running SDK loop, torn down in the facade's order (SDK loop first).
// The deployment settings are restored afterwards.
class ApiManagerTest : public ::testing::Test {
public:
    // Runs `body` on the SDK loop and waits for it.
    void onLoop(const std::function<void()>& body) {
        TestSignal done;
        loop.post([&] {
            body();
            done.set();
        });
        ASSERT_TRUE(done.wait());
    }

protected:
    void SetUp() override {
        CurlHttp::initialize();
        savedSettings_ = deploymentSettings();
        loop.start();
    }
    void TearDown() override {
        loop.stop();
        loop.join();
        managers_.clear();
        deploymentSettings() = savedSettings_;
    }

    // A manager with the given settings (or none), owned by the fixture.
    ApiManager& makeManager(const VelmoraSettings* settings = nullptr) {
        managers_.push_back(std::make_unique<ApiManager>(&dispatcher, &loop, settings));
        managers_.back()->getHttp()->setConnectTimeout(test::kLoopbackConnectTimeout);
        return *managers_.back();
    }

    // Waits (bounded) until `condition` holds, checking it on the SDK loop.
    bool eventually(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            bool holds = false;
            onLoop([&] { holds = condition(); });
            if (holds) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

public:
    // Built before the loop threads, so every thread logs into it.
    LogCapture log;
    RecordingDispatcher dispatcher;
    LibuvLoop loop;

private:
    DeploymentSettings savedSettings_;
    std::vector<std::unique_ptr<ApiManager>> managers_;
};

}  // namespace velmora::test
