// A host with its own operator new and delete links the SDK, runs an API manager on them, and
// keeps its own new handler in front of the crash handler's; with its own pure-call hook too,
// it links and keeps that hook.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "api/api_manager.h"
#include "cloud/key_wipe.h"
#include "crash/crash_manager.h"
#include "host_allocator.h"
#include "host_pure_call.h"
#include "loop/libuv_loop.h"
#include "support/pure_virtual_call.h"
#include "support/temp_folder.h"
#include "support/test_signal.h"
#include "velmora/velmora_settings.h"

// The huge allocation below must fail with a null pointer instead of a sanitizer report; and
// the crash report logs from inside its signal handler on purpose (under its watchdog).
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() {
    return "allocator_may_return_null=1 report_signal_unsafe=0";
}

namespace velmora::test {
namespace {

KeyBytes hostKey(std::uint8_t seed) {
    return KeyBytes(std::vector<std::uint8_t>(32, seed));
}

TEST(HostAllocatorTest, AManagerRunsOnTheHostsAllocatorAlone) {
    const std::size_t before = HostAllocator::blocksAllocated();
    {
        TempFolder folder;
        LibuvLoop loop;
        loop.start();
        const VelmoraSettings settings(folder.path().string(), "host-allocator");
        auto manager = std::make_unique<ApiManager>(nullptr, &loop, &settings);
        // A session installed and ended through the manager, on its loops, without a service.
        for (const auto& step : std::initializer_list<std::function<void(std::function<void()>)>>{
                 [&](auto done) {
                     manager->login("host@example.com", "session", hostKey(1), hostKey(2),
                                    hostKey(3), hostKey(4), hostKey(5), 7, 9, done);
                 },
                 [&](auto done) { manager->logout(done); }}) {
            TestSignal finished;
            loop.post([&] { step([&finished] { finished.set(); }); });
            ASSERT_TRUE(finished.wait());
        }
        loop.stop();
        loop.join();
        manager.reset();
    }
    EXPECT_GT(HostAllocator::blocksAllocated(), before);
    EXPECT_EQ(HostAllocator::foreignBlocksFreed(), 0u);
}

// Runs in the death test's child: the report goes to stderr and no core file is written.
void prepareChild() {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    spdlog::set_default_logger(spdlog::stderr_logger_st("host-crash-child"));
}

volatile std::size_t gHugeSize = std::size_t(1) << 50;
char* volatile gKept = nullptr;

__attribute__((noinline)) void allocate(std::size_t size) {
    gKept = new char[size];
    gKept[0] = 1;
}

class HostNewHandlerDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    static void enableCrashHandler() {
        static CrashManager manager;
        manager.enable("com.velmora.host", "1", [](std::string_view, std::string_view) {});
    }
};

// This host's operator new does not note the size, so the report cannot name it.
TEST_F(HostNewHandlerDeathTest, FailedAllocationIsReportedWithoutItsSize) {
    EXPECT_EXIT(
        {
            prepareChild();
            enableCrashHandler();
            allocate(gHugeSize);
        },
        testing::ExitedWithCode(0), "\nError allocating an unknown number of bytes at [^\n]+\n");
}

std::atomic<int> gHostHandlerRuns{0};

// Frees what the host holds in reserve and lets the allocation be tried again.
void hostNewHandler() {
    gHostHandlerRuns.fetch_add(1);
}

TEST_F(HostNewHandlerDeathTest, TheHostsHandlerRunsFirstAndTheAllocationIsRetried) {
    constexpr std::size_t kSize = 123457;
    constexpr int kAllocated = 3;
    EXPECT_EXIT(
        {
            prepareChild();
            std::set_new_handler(hostNewHandler);
            enableCrashHandler();
            HostAllocator::failNextAllocationOf(kSize);
            allocate(kSize);
            std::_Exit(gHostHandlerRuns.load() == 1 && gKept != nullptr ? kAllocated : 1);
        },
        testing::ExitedWithCode(kAllocated), "");
}

using HostPureCallDeathTest = HostNewHandlerDeathTest;

// The hook is the program's: the host's definition is the one a pure call reaches, even with
// the crash handler enabled, whose own report would end the process with 0.
TEST_F(HostPureCallDeathTest, APureCallReachesTheHostsOwnHook) {
    EXPECT_EXIT(
        {
            prepareChild();
            enableCrashHandler();
            makePureVirtualCall();
        },
        testing::ExitedWithCode(kHostPureCallExitCode), kHostPureCallText);
}

}  // namespace
}  // namespace velmora::test
