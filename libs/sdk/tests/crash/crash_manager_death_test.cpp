/*
 * Runs crash scenarios as gtest death tests and checks both what the crash handler prints to
 * stderr and what its callback delivers. In the threadsafe style each child is a fresh run of this
 * program, so the parent passes a scratch folder through an environment variable. The child's
 * callback writes the report and the encoded message there, and after EXPECT_EXIT the parent reads
 * them and decodes the message with crashMessageJson. writeToTarget and allocateHuge cause the
 * faults, and their volatile globals fix the address and size that the expected text names.
 */
#include "crash/crash_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "crash_message_json.h"
#include "support/pure_virtual_call.h"
#include "support/temp_folder.h"
#include "velmora/velmora.h"

// The huge allocation below must fail with a null pointer instead of a sanitizer report.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace velmora {
namespace {

// Runs in the death test's child: the report goes to stderr (which the death test reads) and
// no core file is written.
void prepareChild() {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // Debug level, so that no line the death-test patterns look for is dropped by level.
    auto logger = spdlog::stderr_logger_st("crash-child");
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
}

void writeFile(const std::string& path, std::string_view bytes) {
    // Write errors are ignored; a file that was never written reads back empty in the parent, and
    // the checks on it fail.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        [[maybe_unused]] ssize_t written = ::write(fd, bytes.data(), bytes.size());
        ::close(fd);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr const char* kOutputVariable = "VELMORA_CRASH_TEST_OUTPUT";

// The folder the death test's parent chose; the child (a new run of this program) inherits it.
std::string outputFolder() {
    const char* folder = std::getenv(kOutputVariable);
    return folder != nullptr ? folder : "";
}

// Enables the handler with a callback that stores the report and the message in the
// parent's folder.
void enableWithOutput() {
    const std::string reportPath = outputFolder() + "/report.txt";
    const std::string messagePath = outputFolder() + "/message.bin";
    // Static, so the manager and the handler it enabled outlive this function; the callback holds
    // copies of both paths for the same reason.
    static CrashManager manager;
    manager.enable("com.velmora.tests", "42",
                   [reportPath, messagePath](std::string_view report, std::string_view message) {
                       writeFile(reportPath, report);
                       writeFile(messagePath, message);
                   });
}

// Volatile keeps the address from being folded into the store; 16 is the 0x10 the report names as
// accessed and the crashPointer the message carries.
volatile std::uintptr_t gTarget = 16;

__attribute__((noinline)) void writeToTarget() {
    *reinterpret_cast<volatile int*>(gTarget) = 1;
}

// 1 << 50 = 1125899906842624, the byte count the allocation failure message must name.
volatile std::size_t gHugeSize = std::size_t(1) << 50;

__attribute__((noinline)) void allocateHuge() {
    char* volatile memory = new char[gHugeSize];
    memory[0] = 1;
}

class CrashManagerDeathTest : public testing::Test {
protected:
    void SetUp() override {
        // The threadsafe style re-runs this binary for the child, which is why state reaches the
        // child only through the environment.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The flag is set only in the child: there SetUp keeps the inherited folder instead of
        // pointing the variable at the child's own scratch folder, which the parent would never
        // read.
        if (GTEST_FLAG_GET(internal_run_death_test).empty()) {
            ::setenv(kOutputVariable, folder_.path().c_str(), 1);
        }
    }
    std::string output(const std::string& name) { return readFile(outputFolder() + "/" + name); }

    test::TempFolder folder_;
};

TEST_F(CrashManagerDeathTest, AccessViolationIsReportedAndEndsBySignal) {
    EXPECT_EXIT(
        {
            prepareChild();
            enableWithOutput();
            writeToTarget();
        },
        testing::KilledBySignal(SIGSEGV),
        "Crash detected. Report:\nTimestamp: [0-9]+\nOperating System: [^\n]+\n"
        "Application name: com.velmora.tests 42 \\(849564bf\\)\n"
        "Exception \\[0xC0000005\\] at sdk_crash_tests\\(\\+0x[0-9A-F]+\\) accessing: 0x10\n"
        "\\[bt\\] 1 sdk_crash_tests\\(\\+0x[0-9A-F]+\\) \\[0x[0-9A-F]+\\]\n"
        "\\[bt\\] 2 sdk_crash_tests");

    // Read in the parent once the child has ended, from the files its callback wrote.
    const std::string report = output("report.txt");
    EXPECT_NE(report.find("Exception [0xC0000005] at sdk_crash_tests(+0x"), std::string::npos)
        << report;
    const std::string json = test::crashMessageJson(output("message.bin"));
    ASSERT_FALSE(json.empty());
    // 3221225477 is 0xC0000005 written in decimal, matching the code in the stderr report.
    EXPECT_TRUE(test::jsonHas(json, "exceptionCode", "3221225477")) << json;
    EXPECT_TRUE(test::jsonHas(json, "crashPointer", "16")) << json;
    EXPECT_TRUE(test::jsonHas(json, "exceptionText", "\"Unhandled exception\"")) << json;
    EXPECT_TRUE(test::jsonHas(json, "crashModule", "\"sdk_crash_tests\"")) << json;
    EXPECT_TRUE(test::jsonHas(json, "appName", "\"com.velmora.tests\"")) << json;
    EXPECT_NE(json.find("{\"moduleName\":\"sdk_crash_tests\",\"moduleAddress\":"),
              std::string::npos)
        << json;
}

TEST_F(CrashManagerDeathTest, FailedAllocationNamesItsSizeAndExitsWithZero) {
    EXPECT_EXIT(
        {
            prepareChild();
            enableWithOutput();
            allocateHuge();
        },
        testing::ExitedWithCode(0), "\nError allocating 1125899906842624 bytes at [^\n]+\n");
    const std::string json = test::crashMessageJson(output("message.bin"));
    ASSERT_FALSE(json.empty());
    EXPECT_TRUE(test::jsonHas(json, "exceptionText", "\"Error allocating 1125899906842624 bytes\""))
        << json;
    // An allocation failure carries no exception code, and its crash pointer is 0.
    EXPECT_EQ(json.find("exceptionCode"), std::string::npos) << json;
    EXPECT_TRUE(test::jsonHas(json, "crashPointer", "0")) << json;
}

TEST_F(CrashManagerDeathTest, PureVirtualCallIsReportedAndExitsWithZero) {
    EXPECT_EXIT(
        {
            prepareChild();
            enableWithOutput();
            test::makePureVirtualCall();
        },
        testing::ExitedWithCode(0), "\nPure virtual function call at ");
    EXPECT_NE(output("report.txt").find("Pure virtual function call at "),
              std::string::npos);
}

// A terminate without an exception in flight is a fault of its own: not a pure call, and not
// an exit that looks clean.
TEST_F(CrashManagerDeathTest, TerminateWithoutAnExceptionIsReportedAndEndsAbnormally) {
    // Unlike the allocation and pure-call cases, this one must end by SIGABRT after the report is
    // printed.
    EXPECT_EXIT(
        {
            prepareChild();
            enableWithOutput();
            std::thread joinable([] {});
            // Destroyed while joinable: the runtime calls std::terminate.
        },
        testing::KilledBySignal(SIGABRT), "\nTerminate called without an active exception at ");
    const std::string report = output("report.txt");
    EXPECT_NE(report.find("Terminate called without an active exception at "), std::string::npos);
    // Guards against the terminate being reported with the pure virtual call's text.
    EXPECT_EQ(report.find("Pure virtual function call"), std::string::npos);
}

TEST_F(CrashManagerDeathTest, WithoutCallbackTheReportIsLoggedAndExitCodeIsOne) {
    // With no callback, the report only goes to the log, and the process exits with 1 instead of
    // being killed by the signal.
    EXPECT_EXIT(
        {
            prepareChild();
            CrashManager manager;
            manager.enable("com.velmora.tests", "42", {});
            writeToTarget();
        },
        testing::ExitedWithCode(1), "Exception \\[0xC0000005\\] at ");
}

TEST_F(CrashManagerDeathTest, SecondEnableWarnsAndReplacesTheCallback) {
    // The warning comes before the report, and the report carries the second call's identity; exit
    // code 1 shows that the second, empty callback replaced the first.
    EXPECT_EXIT(
        {
            prepareChild();
            CrashManager manager;
            manager.enable("first", "1", [](std::string_view, std::string_view) {});
            manager.enable("second", "2", {});
            writeToTarget();
        },
        testing::ExitedWithCode(1), "Crash handler already active(.|\n)*Application name: second 2 ");
}

// A sink that faults while it holds its own lock: the report's logging then waits on a lock
// the crashing thread holds, and the watchdog must still end the process by the signal.
class FaultingSink : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        // Only this exact payload faults, so the lines logged while the handler is being enabled
        // pass through.
        if (std::string_view(message.payload.data(), message.payload.size()) == "fault now") {
            writeToTarget();
        }
    }
    void flush_() override {}
};

TEST_F(CrashManagerDeathTest, LockHeldByTheCrashingThreadDoesNotHang) {
    // The empty pattern leaves stderr unchecked: only the way the process ends matters.
    EXPECT_EXIT(
        {
            prepareChild();
            spdlog::set_default_logger(
                std::make_shared<spdlog::logger>("faulting", std::make_shared<FaultingSink>()));
            enableWithOutput();
            spdlog::info("fault now");
        },
        testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST_F(CrashManagerDeathTest, FacadeInstallsTheHandlerOnceWithTheApplicationIdentity) {
    // Both calls log the initializing line, yet the stored report says "first": the second handler
    // does not replace the first, unlike a second CrashManager::enable.
    EXPECT_EXIT(
        {
            prepareChild();
            Velmora::globalInit("com.velmora.facade", 77);
            Velmora::enableCrashHandler([](std::string_view, std::string_view) {
                writeFile(outputFolder() + "/report.txt", "first");
            });
            Velmora::enableCrashHandler([](std::string_view, std::string_view) {
                writeFile(outputFolder() + "/report.txt", "second");
            });
            writeToTarget();
        },
        testing::KilledBySignal(SIGSEGV),
        "Initializing crash manager(.|\n)*Initializing crash manager(.|\n)*"
        "Application name: com.velmora.facade 77 \\(849564bf\\)");
    EXPECT_EQ(output("report.txt"), "first");
}

}  // namespace
}  // namespace velmora
