// The test client's waits give up cleanly: after its ceiling a wait fails the test and returns,
// and what the SDK loop does later (a late answer, a task that starts late) touches nothing of
// the caller. Stack use after return is reported here, so a callback that still wrote to the
// waiter's frame would end the run.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cloud_client.h"
#include "support/test_signal.h"

extern "C" const char* __asan_default_options() {
    return "detect_stack_use_after_return=1";
}

namespace velmora::test {
namespace {

constexpr auto kShortCeiling = std::chrono::milliseconds(200);

// A client without an account: the cache operations below need none.
class CloudClientTest : public ::testing::Test {
protected:
    CloudClient client{"", {}, {}};
};

TEST_F(CloudClientTest, AnAnswerAfterTheCeilingFailsTheCallAndTouchesNothingOfTheCaller) {
    // The operation keeps its callback until the test answers, after the give-up. It shortens
    // the ceiling only once it runs, so that only the wait for its answer gives up.
    auto held = std::make_shared<std::function<void(std::string)>>();
    std::string value = "unchanged";
    EXPECT_NONFATAL_FAILURE(value = client.call<std::string>([this, held](Cloud&, auto done) {
        *held = done;
        client.setCeiling(kShortCeiling);
    }),
                            "no answer from the cache operation");
    client.setCeiling(CloudClient::kCeiling);
    EXPECT_EQ(value, "");
    // The waiter's frame is gone; the answer arrives now.
    ASSERT_TRUE(client.onLoop([held] { (*held)(std::string(1000, 'x')); }));
    ASSERT_TRUE(client.onLoop([] {}));
}

TEST_F(CloudClientTest, ATaskTheLoopStartsAfterTheCeilingNeverRuns) {
    client.setCeiling(kShortCeiling);
    // The loop is busy past the ceiling with a task of the test's own.
    auto busy = std::make_shared<TestSignal>();
    auto release = std::make_shared<TestSignal>();
    client.manager().getLoop()->post([busy, release] {
        busy->set();
        release->wait(std::chrono::minutes(2));
    });
    ASSERT_TRUE(busy->wait());
    // The loop cannot start the task before the test releases it: the give-up is certain.
    auto ran = std::make_shared<bool>(false);
    bool result = true;
    EXPECT_NONFATAL_FAILURE(result = client.onLoop([ran] { *ran = true; }),
                            "the SDK loop did not run the task");
    EXPECT_FALSE(result);
    release->set();
    client.setCeiling(CloudClient::kCeiling);
    ASSERT_TRUE(client.onLoop([] {}));
    EXPECT_FALSE(*ran);
}

}  // namespace
}  // namespace velmora::test
