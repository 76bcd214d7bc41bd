#pragma once
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "api/api_manager.h"
#include "config/deployment_settings.h"
#include "http/curl_http.h"
#include "loop/libuv_loop.h"
#include "support/loopback_https_service.h"
#include "support/test_signal.h"
#include "velmora/multi_listener.h"
#include "velmora/mutable_action_data.h"

namespace velmora::testing {

// A real API manager on a running SDK loop, for running whole actions: run() executes one and
// waits (bounded) for its finish. Deployment settings changed by a test are restored afterwards;
// the manager goes in the facade's order (SDK loop first).
class ManagerRig : public ::testing::Test {
protected:
    class Finishes : public MultiListener {
    public:
        void onActionFinish(std::shared_ptr<ActionData> action) override {
            std::lock_guard lock(mutex_);
            ++count_[action.get()];
            // Counted by address, so every finished action stays alive with the rig: a freed
            // one's address taken by the next action would count as that action's finish.
            seen_.push_back(std::move(action));
            finished_.notify_all();
        }
        void onEvent(std::shared_ptr<EventData>) override {}
        // Waits until `action` has finished; false after the limit.
        bool wait(const ActionData* action) {
            std::unique_lock lock(mutex_);
            return finished_.wait_for(lock, std::chrono::seconds(60), [&] { return count_[action] > 0; });
        }
        int count(const ActionData* action) {
            std::lock_guard lock(mutex_);
            return count_[action];
        }

    private:
        std::mutex mutex_;
        std::condition_variable finished_;
        std::map<const ActionData*, int> count_;
        std::vector<std::shared_ptr<ActionData>> seen_;
    };

    void SetUp() override {
        spdlog::default_logger_raw();
        CurlHttp::initialize();
        savedSettings_ = deploymentSettings();
        loop_.start();
    }
    void TearDown() override {
        loop_.stop();
        loop_.join();
        manager_.reset();
        deploymentSettings() = savedSettings_;
    }

    ApiManager& manager() {
        if (!manager_) {
            manager_ = std::make_unique<ApiManager>(&finishes_, &loop_, nullptr);
            manager_->getHttp()->setConnectTimeout(test::kLoopbackConnectTimeout);
        }
        return *manager_;
    }

    // Executes the action on the SDK loop and waits for its one finish.
    void run(const std::shared_ptr<MutableActionData>& action) {
        ApiManager& m = manager();
        loop_.post([&m, action] { m.executeAction(action); });
        ASSERT_TRUE(finishes_.wait(action.get())) << "the action did not finish";
        EXPECT_EQ(finishes_.count(action.get()), 1);
    }

    Finishes finishes_;
    LibuvLoop loop_;

private:
    DeploymentSettings savedSettings_;
    std::unique_ptr<ApiManager> manager_;
};

}  // namespace velmora::testing
