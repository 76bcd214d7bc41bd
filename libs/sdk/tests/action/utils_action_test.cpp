// The utility actions: their input checks, and whole runs through a real API manager on its
// loop, against the loopback service and a loopback proxy.
#include "action/utils_action.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "CrashReportMessage_generated.h"
#include "CrashReportResponse_generated.h"
#include "api/api_manager.h"
#include "manager_rig.h"
#include "request/wire_schema.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"
#include "support/loopback_https_service.h"
#include "support/loopback_proxy.h"
#include "support/temp_folder.h"
#include "loop/libuv_loop.h"
#include "support/test_signal.h"
#include "velmora/multi_listener.h"

namespace velmora {
namespace {

// A fresh action of the given type, with no parameters set.
std::shared_ptr<MutableActionData> action(ActionType type) { return std::make_shared<MutableActionData>(type); }

// A size-prefixed report with the CRRM identifier whose exception text is textSize copies of 'x';
// the default of 10 is what the corruption case searches for.
std::vector<std::uint8_t> validReport(std::size_t textSize = 10) {
    flatbuffers::FlatBufferBuilder fbb;
    const auto text = fbb.CreateString(std::string(textSize, 'x'));
    CrashReportMessageBuilder builder(fbb);
    builder.add_exceptionText(text);
    builder.add_exceptionCode(3221225477ULL);
    finishWire(fbb, builder.Finish().Union(), "CRRM");
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// Checks each side of the range 4000 to 8999, plus zero. Null arguments are enough here because
// only the processor's checks are called.
TEST(LogEventAction, EventNumbersFrom4000To8999Pass) {
    LogEventAction processor(nullptr, nullptr, nullptr);
    for (auto [number, passes] : {std::pair{3999, false}, {4000, true}, {8999, true}, {9000, false}, {0, false}}) {
        auto a = action(ActionType::LOG_EVENT);
        a->setNumber1(number);
        EXPECT_EQ(processor.checkParameters(a), passes) << number;
    }
    EXPECT_FALSE(processor.requiresSession(action(ActionType::LOG_EVENT)));
    EXPECT_STREQ(processor.getName(), "LOG_EVENT");
}

// Hands the finished action over to the test thread.
class FinishWaiter : public MultiListener {
public:
    // Runs on the manager's loop thread; signal.set lets the test thread read finished once wait
    // returns.
    void onActionFinish(std::shared_ptr<ActionData> action) override {
        finished = std::move(action);
        signal.set();
    }
    void onEvent(std::shared_ptr<EventData>) override {}

    std::shared_ptr<ActionData> finished;
    test::TestSignal signal;
};

// executeAction runs on the loop while the manager is made and deleted on the test thread, so the
// loop is stopped and joined before the manager is reset.
TEST(DestroyAction, ResetsTheManagerAndSucceeds) {
    LibuvLoop loop;
    loop.start();
    FinishWaiter waiter;
    auto manager = std::make_unique<ApiManager>(&waiter, &loop, nullptr);
    auto destroy = action(ActionType::DESTROY);
    loop.post([&] { manager->executeAction(destroy); });
    ASSERT_TRUE(waiter.signal.wait(std::chrono::seconds(30)));
    EXPECT_EQ(waiter.finished, destroy);
    EXPECT_EQ(destroy->getError().getCode(), kSuccess);
    loop.stop();
    loop.join();
    manager.reset();
}

// Both proxy actions accept either an address in text3 or number1 set to 1 as the direct flag.
// Each refuses an action with neither and needs no session.
TEST(ProxyActions, NeedAnAddressOrTheDirectFlag) {
    SetProxyAction set(nullptr, nullptr, nullptr);
    TestProxyAction test(nullptr, nullptr, nullptr);
    auto none = action(ActionType::SET_PROXY);
    auto address = action(ActionType::SET_PROXY);
    address->setText3("127.0.0.1:3128");
    auto direct = action(ActionType::SET_PROXY);
    direct->setNumber1(1);
    for (ActionProcessor* p : {static_cast<ActionProcessor*>(&set), static_cast<ActionProcessor*>(&test)}) {
        EXPECT_FALSE(p->checkParameters(none));
        EXPECT_TRUE(p->checkParameters(address));
        EXPECT_TRUE(p->checkParameters(direct));
        EXPECT_FALSE(p->requiresSession(none));
    }
}

// A size-prefixed buffer holds its length in bytes 0 to 3, the root offset in 4 to 7 and the
// identifier in 8 to 11. Each case below alters one of these or cuts the buffer.
TEST(CrashReportAction, OnlyWholeSizePrefixedReportsPass) {
    const auto good = validReport();
    // The right prefix is the buffer size minus its own 4 bytes; the cases put one less, size-5,
    // or one more, size-3.
    auto withLength = [](std::vector<std::uint8_t> bytes, std::uint32_t length) {
        std::memcpy(bytes.data(), &length, 4);
        return bytes;
    };
    // The cases put 0, -8 and the buffer size here, none of which lands on a table inside the
    // buffer.
    auto withRoot = [](std::vector<std::uint8_t> bytes, std::int32_t root) {
        std::memcpy(bytes.data() + 4, &root, 4);
        return bytes;
    };
    auto other = good;
    // Byte 8 is the identifier's first byte, so the identifier is no longer CRRM.
    other[8] = 'X';
    // The exception text's length now runs past the end of the buffer.
    auto corrupt = good;
    const std::string text(10, 'x');
    const auto at = std::search(corrupt.begin(), corrupt.end(), text.begin(), text.end()) - corrupt.begin();
    // The bytes at-4 to at-1 hold the string's little-endian length, 10. Setting the byte at at-3
    // to 0x7f adds 0x7f·256, giving 32522, far past the buffer's end.
    corrupt[static_cast<std::size_t>(at) - 3] = 0x7f;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool valid;
    } cases[] = {
        {"valid", good, true},
        {"empty", {}, false},
        {"eleven bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 11), false},
        {"prefix one short", withLength(good, static_cast<std::uint32_t>(good.size() - 5)), false},
        {"prefix one long", withLength(good, static_cast<std::uint32_t>(good.size() - 3)), false},
        {"another identifier", other, false},
        {"root offset 0", withRoot(good, 0), false},
        {"negative root offset", withRoot(good, -8), false},
        {"root offset outside", withRoot(good, static_cast<std::int32_t>(good.size())), false},
    };
    for (const auto& c : cases) EXPECT_EQ(CrashReportAction::isValidReport(c.bytes), c.valid) << c.name;
    EXPECT_FALSE(CrashReportAction::isValidReport(corrupt)) << "corrupt table";
    // checkParameters only asks that text5 be set: even an empty path passes, so the file's
    // content is judged only during a run.
    CrashReportAction processor(nullptr, nullptr, nullptr);
    auto a = action(ActionType::CRASH_REPORT);
    EXPECT_FALSE(processor.checkParameters(a));
    a->setText5("");
    EXPECT_TRUE(processor.checkParameters(a));
}

// Runs against the loopback service as the API endpoint.
class UtilityActionTest : public testing::ManagerRig {
protected:
    // Points the manager's API address, CA bundle and pin at the loopback service, and sets a
    // success answer for tests that choose none.
    void SetUp() override {
        ManagerRig::SetUp();
        service_.start();
        deploymentSettings().apiUrl = service_.url("/api");
        deploymentSettings().caBundle = service_.caFile();
        deploymentSettings().apiPin = service_.pin();
        answer(kSuccess);
    }

    // The service answers every batch with one crash-report response carrying `error`.
    void answer(std::int32_t error) {
        flatbuffers::FlatBufferBuilder fbb;
        CrashReportResponseBuilder response(fbb);
        // Only a non-success error is written; on success the field stays absent.
        if (error != kSuccess) response.add_error(error);
        finishWire(fbb, response.Finish().Union(), "CRRR");
        // The body is copied out now because the builder ends when answer returns, while the
        // handler runs later for each request.
        const std::string body(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
        service_.handle("/api", [body](const test::RecordedRequest&) {
            test::ServiceResponse r;
            r.body = body;
            return r;
        });
    }

    // Each call overwrites the same file, so one test can send several reports in turn.
    std::shared_ptr<MutableActionData> report(const std::vector<std::uint8_t>& bytes) {
        test::writeBytes(file_, bytes);
        auto a = action(ActionType::CRASH_REPORT);
        a->setText5(file_);
        return a;
    }

    test::LoopbackHttpsService service_;
    test::TempFolder temp_;
    // temp_ is declared first and so built first, which lets this path be made from its folder.
    const std::string file_ = temp_.file("crash.report");
};

// A valid report of exactly `size` bytes (a multiple of 4): the text is stretched to fit.
std::vector<std::uint8_t> reportOfSize(std::size_t size) {
    // Tries text lengths from 0 upward and returns the first buffer whose total size equals size,
    // or an empty vector if none does.
    for (std::size_t text = 0; text < size; ++text) {
        flatbuffers::FlatBufferBuilder fbb;
        const auto os = fbb.CreateString(std::string(text, 'x'));
        CrashReportMessageBuilder builder(fbb);
        builder.add_os(os);
        fbb.FinishSizePrefixed(builder.Finish(), "CRRM");
        if (fbb.GetSize() == size) return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
    }
    return {};
}

// The largest accepted report must reach the service as exactly one request whose body is the
// file's bytes.
TEST_F(UtilityActionTest, ACrashReportOfTheLargestSizeIsSentUnchanged) {
    const auto bytes = reportOfSize(CrashReportAction::kMaximumSize);
    ASSERT_EQ(bytes.size(), 32708u);
    auto a = report(bytes);
    run(a);
    EXPECT_EQ(a->getError().getCode(), kSuccess);
    const auto sent = service_.requests("/api");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(test::readBytes(file_), bytes);  // left as it was
}

TEST_F(UtilityActionTest, TheServicesErrorIsTheActionsError) {
    // The error set in the service's CRRR response becomes the action's error code.
    answer(kServerIsBusy);
    auto a = report(validReport());
    run(a);
    EXPECT_EQ(a->getError().getCode(), kServerIsBusy);
}

TEST_F(UtilityActionTest, UnusableCrashReportsAreNeverSent) {
    auto wrongIdentifier = validReport();
    // Byte 9, the identifier's second byte, is changed here.
    wrongIdentifier[9] = 'X';
    // All zeros, since only its length matters for this case.
    std::vector<std::uint8_t> tooLarge(CrashReportAction::kMaximumSize + 1, 0);
    for (const auto& [name, bytes, error] :
         {std::tuple{"empty", std::vector<std::uint8_t>{}, kWrongParameters},
          std::tuple{"another identifier", wrongIdentifier, kWrongParameters},
          std::tuple{"too large", tooLarge, kWrongParameters}}) {
        SCOPED_TRACE(name);
        test::LogCapture log;
        auto a = report(bytes);
        run(a);
        EXPECT_EQ(a->getError().getCode(), error);
        // A file over the limit is refused before it is opened.
        EXPECT_EQ(log.contains(spdlog::level::debug, "[fs] File open OK"), bytes.size() <= CrashReportAction::kMaximumSize);
    }
    // A missing file gives kNotFound, not kWrongParameters, and none of the four refused reports
    // reached the service.
    auto missing = action(ActionType::CRASH_REPORT);
    missing->setText5(temp_.file("no-such-report"));
    run(missing);
    EXPECT_EQ(missing->getError().getCode(), kNotFound);
    EXPECT_EQ(service_.requestCount("/api"), 0u);
}

// number1 = 1 asks for a direct connection; a proxy address with a user name but no password is
// also accepted on the spot.
TEST_F(UtilityActionTest, ProxiesAreSetAndRemovedAtOnce) {
    auto direct = action(ActionType::SET_PROXY);
    direct->setNumber1(1);
    run(direct);
    EXPECT_EQ(direct->getError().getCode(), kSuccess);
    auto userOnly = action(ActionType::SET_PROXY);
    userOnly->setText3("http://127.0.0.1:9");
    userOnly->setText1("user");
    run(userOnly);
    EXPECT_EQ(userOnly->getError().getCode(), kSuccess);
}

// A test through the authenticating loopback proxy reaches the service once. The later test,
// against port 9 with no proxy, fails with kNotFound and the count stays at 1, so nothing got
// through.
TEST_F(UtilityActionTest, AProxyTestSucceedsOnlyThroughAWorkingProxy) {
    test::LoopbackProxy proxy;
    ASSERT_TRUE(proxy.start("user", "secret"));
    auto through = action(ActionType::TEST_PROXY);
    through->setText3(proxy.address());
    through->setText1("user");
    through->setText2("secret");
    run(through);
    EXPECT_EQ(through->getError().getCode(), kSuccess);
    EXPECT_EQ(service_.requestCount("/api"), 1u);

    auto unreachable = action(ActionType::TEST_PROXY);
    unreachable->setText3("http://127.0.0.1:9");
    run(unreachable);
    EXPECT_EQ(unreachable->getError().getCode(), kNotFound);
    EXPECT_EQ(service_.requestCount("/api"), 1u);
}

}  // namespace
}  // namespace velmora
