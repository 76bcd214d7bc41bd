// The request channel over real TLS to the loopback API endpoint: batching, URLs, framing of
// requests and responses, and what becomes of every request when a batch goes wrong.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "CrashReportMessage_generated.h"
#include "TestMessage_generated.h"
#include "TestResponse_generated.h"
#include "platform/mapped_memory.h"
#include "request/crash_report_request.h"
#include "request/log_event_request.h"
#include "request/request_channel.h"
#include "request/test_request.h"
#include "support/api_channel_rig.h"
#include "support/command_output.h"
#include "support/log_capture.h"
#include "support/response_framing.h"
#include "support/take_message.h"
#include "support/temp_folder.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {

using test::ApiChannelRig;
using test::ApiMessage;

std::shared_ptr<MutableActionData> newAction() {
    return std::make_shared<MutableActionData>(static_cast<std::int32_t>(0));
}

// As a service answers: the plain flatbuffer with its length in front.
std::vector<std::uint8_t> testResponse() {
    flatbuffers::FlatBufferBuilder fbb;
    TestResponseBuilder response(fbb);
    return test::lengthFramed(fbb, response.Finish().Union(), "TESR");
}

// A test response whose 64-bit field is written, in either framing: plain with its length in
// front, or size-prefixed as the messages are (the 8-byte field then sits 4 bytes off the
// block's own 8-byte grid).
std::vector<std::uint8_t> testResponseWith(std::uint64_t value, bool sizePrefixed) {
    flatbuffers::FlatBufferBuilder fbb;
    const auto text = fbb.CreateString("framed");
    TestResponseBuilder response(fbb);
    response.add_exampleUint64(value);
    response.add_exampleInt32(7);
    response.add_exampleString(text);
    if (!sizePrefixed) return test::lengthFramed(fbb, response.Finish().Union(), "TESR");
    finishWire(fbb, response.Finish().Union(), "TESR");
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// A test request that reads the 64-bit field of its response.
class ReadingTestRequest : public TestRequest {
public:
    ReadingTestRequest() : TestRequest(newAction()) {}
    bool processFlatbuffer(const std::uint8_t* data, std::size_t) override {
        const auto* response = responseRoot<TestResponse>(data);
        read = response->exampleUint64();
        text = response->exampleString() ? response->exampleString()->str() : "";
        return true;
    }
    std::atomic<std::uint64_t> read{0};
    std::string text;
};

std::vector<std::uint8_t> answerTest(const ApiMessage&) { return testResponse(); }

// A test request sent in every batch and re-armed by each message, as the events and status
// requests are.
class ReusedTestRequest : public TestRequest {
public:
    ReusedTestRequest() : TestRequest(nullptr) { setFinished(); }
    std::unique_ptr<ByteArray> getMessage() override {
        rearm();
        return TestRequest(nullptr).getMessage();
    }
};

std::vector<std::shared_ptr<TestRequest>> testRequests(ApiChannelRig& rig, std::size_t count) {
    std::vector<std::shared_ptr<TestRequest>> requests;
    for (std::size_t i = 0; i < count; ++i) {
        requests.push_back(std::make_shared<TestRequest>(newAction()));
        requests.back()->setListener(&rig);
    }
    return requests;
}

void addAll(ApiChannelRig& rig, const std::vector<std::shared_ptr<TestRequest>>& requests) {
    rig.run([&](RequestChannel& channel) {
        for (const auto& request : requests) channel.addRequest(request);
    });
}

std::vector<std::int32_t> errorsOf(const std::vector<std::shared_ptr<TestRequest>>& requests) {
    std::vector<std::int32_t> errors;
    for (const auto& request : requests) errors.push_back(request->getActionData()->getError().getCode());
    return errors;
}

// A response with 8-byte fields is read whether its block is aligned from its own start (as a
// service built for this client sends it) or from the length in front (as the messages are
// built), in any order within one body.
TEST(RequestChannel, ResponsesWithEightByteFieldsAreReadInBothFramings) {
    test::LogCapture log;  // before the rig: it must outlive the loop threads that log
    ApiChannelRig rig;
    std::atomic<int> answered{0};
    rig.endpoint.handle("TESM", [&](const ApiMessage&) {
        const int n = answered++;
        return testResponseWith(1000000000000ull + static_cast<std::uint64_t>(n), n % 3 == 1);
    });
    std::vector<std::shared_ptr<ReadingTestRequest>> readers;
    std::vector<std::shared_ptr<TestRequest>> requests;
    for (int i = 0; i < 6; ++i) {
        readers.push_back(std::make_shared<ReadingTestRequest>());
        readers.back()->setListener(&rig);
        requests.push_back(readers.back());
    }
    addAll(rig, requests);
    ASSERT_TRUE(rig.waitFinished(6));
    EXPECT_FALSE(log.contains(spdlog::level::critical, "Corrupt flatbuffer received"));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(readers[i]->read.load(), 1000000000000ull + static_cast<std::uint64_t>(i)) << i;
        EXPECT_EQ(readers[i]->text, "framed") << i;
    }
    EXPECT_EQ(errorsOf(requests), std::vector<std::int32_t>(6, 0));
}

// Every test message is answered with `text` in its response.
void answerWithText(ApiChannelRig& rig, const std::string& text) {
    rig.endpoint.handle("TESM", [text](const ApiMessage&) {
        flatbuffers::FlatBufferBuilder fbb;
        const auto offset = fbb.CreateString(text);
        TestResponseBuilder response(fbb);
        response.add_exampleString(offset);
        return test::lengthFramed(fbb, response.Finish().Union(), "TESR");
    });
}

// A large answer (a link session's whole tree comes in one) leaves no storage of its size
// reserved while the channel waits for its next batch.
TEST(RequestChannel, ALargeAnswerLeavesNothingReservedAfterItsBatch) {
    ApiChannelRig rig;
    const std::string large(4 * 1024 * 1024, 'n');
    answerWithText(rig, large);
    auto reader = std::make_shared<ReadingTestRequest>();
    reader->setListener(&rig);
    addAll(rig, {reader});
    ASSERT_TRUE(rig.waitFinished(1));
    EXPECT_EQ(reader->text.size(), large.size());
    std::size_t held = 1;
    rig.run([&](RequestChannel& channel) { held = channel.getIdleResponseStorage(); });
    EXPECT_EQ(held, 0u);
}

// A request that reads its answer after the batch, as a whole-tree load does.
class KeepingReadingTestRequest : public ReadingTestRequest {
public:
    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override {
        kept = takeHeldResponse();
        return ReadingTestRequest::processFlatbuffer(data, length);
    }
    std::shared_ptr<HeldResponse> kept;

protected:
    bool keepsResponse() const override { return true; }
};

TEST(RequestChannel, ALargeAnswerKeptByItsRequestIsHeldOnceAfterItsBatch) {
    ApiChannelRig rig;
    const std::string large(4 * 1024 * 1024 + 5, 'k');
    answerWithText(rig, large);
    auto keeper = std::make_shared<KeepingReadingTestRequest>();
    keeper->setListener(&rig);
    auto reader = std::make_shared<ReadingTestRequest>();
    reader->setListener(&rig);
    addAll(rig, {keeper, reader});
    ASSERT_TRUE(rig.waitFinished(2));
    EXPECT_EQ(reader->text, large);
    std::size_t held = 1;
    rig.run([&](RequestChannel& channel) { held = channel.getIdleResponseStorage(); });
    EXPECT_EQ(held, 0u);
    // The request's storage is the one copy of its answer left: its own size, held by it alone.
    ASSERT_NE(keeper->kept, nullptr);
    EXPECT_EQ(keeper->kept.use_count(), 1);
    EXPECT_LT(keeper->kept->size() * 8, large.size() + 64);
    const auto* root = flatbuffers::GetRoot<TestResponse>(keeper->kept->data());
    ASSERT_NE(root->exampleString(), nullptr);
    EXPECT_EQ(root->exampleString()->str(), large);
}

// A test request whose message carries `bytes` of text: a batch as large as a whole tree added
// at once.
class LargeTestRequest : public TestRequest {
public:
    explicit LargeTestRequest(std::size_t bytes) : TestRequest(newAction()) {
        flatbuffers::FlatBufferBuilder fbb;
        const auto text = fbb.CreateString(std::string(bytes, 'b'));
        TestMessageBuilder message(fbb);
        message.add_exampleString(text);
        setMessage(fbb, message.Finish().Union());
    }
};

// A large batch's body lies in storage mapped apart while its exchange runs, and none of it is
// left once the batch has ended, while the channel waits for its next one.
TEST(RequestChannel, ALargeBatchsBodyIsLetGoWhenTheBatchEnds) {
    // Just past the size that is mapped apart: every byte of a body is copied one at a time in
    // an unoptimised build, by the channel and by the loopback service.
    constexpr std::size_t kBody = kMappedBlockBytes;
    ApiChannelRig rig;
    std::atomic<std::size_t> heldWhileSent{0};
    rig.endpoint.handle("TESM", [&](const ApiMessage&) {
        heldWhileSent = mappedBlockBytes();
        return testResponse();
    });
    auto large = std::make_shared<LargeTestRequest>(kBody);
    large->setListener(&rig);
    std::size_t before = 0;
    rig.run([&](RequestChannel&) { before = mappedBlockBytes(); });
    addAll(rig, {large});
    ASSERT_TRUE(rig.waitFinished(1, std::chrono::seconds(300)));
    EXPECT_EQ(errorsOf({large}), std::vector<std::int32_t>{0});
    EXPECT_GE(heldWhileSent.load(), before + kBody);
    std::size_t after = 0;
    rig.run([&](RequestChannel&) { after = mappedBlockBytes(); });
    EXPECT_EQ(after, before);
}

TEST(RequestChannel, TestMessageTravelsOverTlsAndDecodes) {
    ApiChannelRig rig;
    std::mutex mutex;  // the handler runs on the service's thread
    std::vector<std::string> decoded;
    rig.endpoint.handle("TESM", [&](const ApiMessage& message) {
        std::lock_guard lock(mutex);
        const auto* table = GetSizePrefixedTestMessage(message.bytes.data());
        decoded = {std::to_string(table->exampleUint8()), std::to_string(table->exampleInt16()),
                   std::to_string(table->exampleInt32()), std::to_string(table->exampleUint64()),
                   table->exampleString()->str()};
        return testResponse();
    });
    auto requests = testRequests(rig, 1);
    addAll(rig, requests);
    ASSERT_TRUE(rig.waitFinished(1));
    std::lock_guard lock(mutex);
    EXPECT_EQ(decoded, (std::vector<std::string>{"80", "-160", "-320", "646464646464640", "TestString"}));
    EXPECT_EQ(errorsOf(requests), std::vector<std::int32_t>{0});

    // The captured message read by flatc with our schema file.
    test::TempFolder folder;
    const auto message = rig.endpoint.messages().at(0).bytes;
    std::ofstream(folder.file("tesm.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(message.data()), message.size());
    const std::string schemas = std::string(VELMORA_TEST_SOURCE_DIR) + "/libs/sdk/schemas";
    const auto json = test::commandOutput("flatc --no-warnings --json --strict-json --size-prefixed -I " + schemas +
                                          " -o " + folder.path().string() + " " + schemas + "/TestMessage.fbs -- " +
                                          folder.file("tesm.bin") + " && cat " + folder.file("tesm.json"));
    for (const char* field : {"\"exampleUint8\": 80", "\"exampleInt16\": -160", "\"exampleInt32\": -320",
                              "\"exampleUint64\": 646464646464640", "\"exampleString\": \"TestString\""})
        EXPECT_NE(json.find(field), std::string::npos) << field << " in " << json;
}

TEST(RequestChannel, QueuedRequestsGoOutInBatchesOfAHundred) {
    ApiChannelRig rig;
    rig.endpoint.handle("TESM", answerTest);
    // The first request goes alone; the other 250 queue up behind it in the same loop pass.
    auto requests = testRequests(rig, 251);
    addAll(rig, requests);
    ASSERT_TRUE(rig.waitFinished(251));
    EXPECT_EQ(rig.endpoint.batchSizes(), (std::vector<std::size_t>{1, 100, 100, 50}));
    EXPECT_EQ(errorsOf(requests), std::vector<std::int32_t>(251, 0));
    // Finished in queue order.
    const auto finished = rig.finishedRequests();
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(finished[i], requests[i]);
}

TEST(RequestChannel, UrlCarriesSessionOrLinkAndTheFixedQuery) {
    test::LogCapture log;
    ApiChannelRig rig("a=VmVsbW9y");
    rig.endpoint.handle("TESM", answerTest);
    const std::vector<std::function<void(RequestChannel&)>> forms = {
        [](RequestChannel&) {},
        [](RequestChannel& channel) { channel.setSession("c2Vzc2lvbg"); },
        [](RequestChannel& channel) { channel.setLink("bGluaw"); },
    };
    for (std::size_t i = 0; i < forms.size(); ++i) {
        rig.run(forms[i]);
        addAll(rig, testRequests(rig, 1));
        ASSERT_TRUE(rig.waitFinished(i + 1));
    }
    const auto batches = rig.service.requests("/api");
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].query, "a=VmVsbW9y");
    EXPECT_EQ(batches[1].query, "s=c2Vzc2lvbg&a=VmVsbW9y");
    EXPECT_EQ(batches[2].query, "link=bGluaw&a=VmVsbW9y");
    // Session and link ids never reach the log in the clear.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text.find("c2Vzc2lvbg"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("bGluaw"), std::string::npos) << line.text;
    }
}

TEST(RequestChannel, ForceSendWithAnEmptyQueueSendsLeadingAndTrailing) {
    test::LogCapture log;  // before the rig: it must outlive the loop threads that log
    ApiChannelRig rig;
    rig.endpoint.handle("TESM", answerTest);
    auto leading = std::make_shared<ReusedTestRequest>();
    auto trailing = std::make_shared<ReusedTestRequest>();
    leading->setListener(&rig);
    trailing->setListener(&rig);
    rig.run([&](RequestChannel& channel) {
        channel.setSession("c2Vzc2lvbg");
        channel.setLeadingRequest(leading);
        channel.setTrailingRequest(trailing);
        channel.sendPending();
    });
    EXPECT_TRUE(log.contains(spdlog::level::debug, "No more requests to send"));
    rig.run([](RequestChannel& channel) { channel.forceSend(); });
    ASSERT_TRUE(rig.waitFinished(2));
    EXPECT_EQ(rig.endpoint.batchSizes(), std::vector<std::size_t>{2});
    // Both re-arm: a queued request goes out between them.
    auto middle = testRequests(rig, 1);
    addAll(rig, middle);
    ASSERT_TRUE(rig.waitFinished(5));
    EXPECT_EQ(rig.endpoint.batchSizes(), (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(rig.finishedRequests()[3], middle[0]);
}

TEST(RequestChannel, WaitingForAnUnfinishedLeadingRequestIsLoggedByWhatIsQueued) {
    test::LogCapture log;  // before the rig: it must outlive the loop threads that log
    ApiChannelRig rig;
    auto leading = testRequests(rig, 1)[0];  // sent never, so never finished
    auto queued = testRequests(rig, 1);
    rig.run([&](RequestChannel& channel) {
        channel.setLeadingRequest(leading);
        channel.forceSend();
    });
    EXPECT_TRUE(log.contains(spdlog::level::debug, "No more requests to send"));
    EXPECT_FALSE(log.contains(spdlog::level::debug, "Waiting for the processing of the leading request"));
    addAll(rig, queued);
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Waiting for the processing of the leading request"));
    EXPECT_TRUE(rig.endpoint.batchSizes().empty());
}

TEST(RequestChannel, ARequestWithoutMessageFailsAndTheBatchWithoutItGoesOut) {
    test::LogCapture log;
    ApiChannelRig rig;
    rig.endpoint.handle("TESM", answerTest);
    auto unprepared = std::make_shared<CrashReportRequest>(newAction());  // no report prepared
    unprepared->setListener(&rig);
    auto requests = testRequests(rig, 1);
    rig.run([&](RequestChannel& channel) {
        channel.addRequest(unprepared);  // alone: nothing is sent for it
        channel.addRequest(requests[0]);
    });
    ASSERT_TRUE(rig.waitFinished(2));
    EXPECT_EQ(unprepared->getActionData()->getError().getCode(), 5);
    EXPECT_EQ(errorsOf(requests), std::vector<std::int32_t>{0});
    EXPECT_EQ(rig.endpoint.batchSizes(), std::vector<std::size_t>{1});
    EXPECT_EQ(log.count(spdlog::level::err), 1u);  // the missing message, nothing else
}

TEST(RequestChannel, ARefusedBatchFailsEveryRequestAndLogsOutOnce) {
    ApiChannelRig rig;
    rig.endpoint.handle("TESM", answerTest);
    rig.service.script("/api", {test::faults::status(403)});
    auto requests = testRequests(rig, 3);  // one in flight, two queued
    addAll(rig, requests);
    ASSERT_TRUE(rig.waitFinished(3));
    EXPECT_EQ(errorsOf(requests), (std::vector<std::int32_t>{2, 2, 2}));
    EXPECT_EQ(rig.logoutCount(), 1u);
    EXPECT_EQ(rig.eventTypes(), std::vector<std::int32_t>{6});
}

// The n-th TESM message (from 0) is answered by `answer(n)`; the others normally.
void answerByIndex(ApiChannelRig& rig, std::function<std::vector<std::uint8_t>(int)> answer) {
    auto counter = std::make_shared<std::atomic<int>>(0);
    rig.endpoint.handle("TESM", [counter, answer](const ApiMessage&) { return answer((*counter)++); });
}

TEST(RequestChannel, UnusableResponsesFinishTheUnansweredAndTheNextBatchGoes) {
    struct Case {
        const char* name;
        std::function<std::vector<std::uint8_t>()> third;  // answer of the third message
    };
    const std::vector<Case> cases = {
        {"truncated", [] { auto r = testResponse(); r.resize(r.size() - 4); return r; }},
        {"corrupt", [] { auto r = testResponse(); r[8] = 'X'; return r; }},
        {"missing", [] { return std::vector<std::uint8_t>{}; }},
        {"stray bytes", [] { return std::vector<std::uint8_t>{7, 7}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiChannelRig rig;
        // Batch 1: request 0. Batch 2: requests 1, 2, 3; the third message (request 2) goes
        // wrong and request 3 gets no answer of its own.
        answerByIndex(rig, [&](int n) {
            if (n == 2) return c.third();
            if (n == 3) return std::vector<std::uint8_t>{};
            return testResponse();
        });
        auto requests = testRequests(rig, 4);
        addAll(rig, requests);
        ASSERT_TRUE(rig.waitFinished(4));
        EXPECT_EQ(errorsOf(requests), (std::vector<std::int32_t>{0, 0, 9, 9}));
        auto next = testRequests(rig, 1);
        addAll(rig, next);
        ASSERT_TRUE(rig.waitFinished(5));
        EXPECT_EQ(errorsOf(next), std::vector<std::int32_t>{0});
        EXPECT_EQ(rig.logoutCount(), 0u);
    }
}

TEST(RequestChannel, ACompletionOfABatchCancelledByResetChangesNothing) {
    test::LogCapture log;
    ApiChannelRig rig;
    rig.endpoint.handle("TESM", answerTest);
    rig.service.script("/api", {test::faults::delay(std::chrono::milliseconds(300))});
    auto cancelled = testRequests(rig, 2);
    auto later = testRequests(rig, 1);
    rig.run([&](RequestChannel& channel) {
        channel.addRequest(cancelled[0]);  // in flight
        channel.addRequest(cancelled[1]);  // queued
        channel.reset();
        channel.addRequest(later[0]);      // a new batch while the cancelled one is still out
    });
    ASSERT_TRUE(rig.waitFinished(3));
    EXPECT_EQ(errorsOf(cancelled), (std::vector<std::int32_t>{2, 2}));
    EXPECT_EQ(errorsOf(later), std::vector<std::int32_t>{0});
    // Whatever the cancelled exchange reports later is ignored: nothing else finishes.
    auto more = testRequests(rig, 1);
    addAll(rig, more);
    ASSERT_TRUE(rig.waitFinished(4));
    EXPECT_EQ(errorsOf(more), std::vector<std::int32_t>{0});
    EXPECT_EQ(rig.finishedRequests().size(), 4u);
    EXPECT_TRUE(log.contains(spdlog::level::debug, "[req] HTTP request received after reset"));
}

TEST(RequestChannel, UtilityMessagesArriveByteForByte) {
    test::LogCapture log;
    ApiChannelRig rig;
    rig.endpoint.handle("LOEM", [](const ApiMessage&) { return test::ApiEndpoint::errorResponse("LOER", 0); });
    rig.endpoint.handle("CRRM", [](const ApiMessage&) { return test::ApiEndpoint::errorResponse("CRRR", 5); });

    auto logAction = newAction();
    logAction->setNumber1(3);
    logAction->setText3("started");
    auto logEvent = std::make_shared<LogEventRequest>(logAction);
    LogEventRequest twin(logAction);
    const auto logBytes = test::takeMessage(twin);

    // A crash report finished without the 8-byte alignment, as a foreign builder could: it is
    // logged and sent all the same.
    std::vector<std::uint8_t> report;
    for (std::string text = "x"; report.empty() || report.size() % 8 == 0; text += "x") {
        flatbuffers::FlatBufferBuilder fbb;
        const auto exceptionText = fbb.CreateString(text);
        CrashReportMessageBuilder builder(fbb);
        builder.add_exceptionText(exceptionText);
        fbb.FinishSizePrefixed(builder.Finish(), "CRRM");
        report.assign(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
    }
    auto crashAction = newAction();
    crashAction->setKeyMaterial(key_slot::kCrashReport, report);
    auto crash = std::make_shared<CrashReportRequest>(crashAction);
    logEvent->setListener(&rig);
    crash->setListener(&rig);

    rig.run([&](RequestChannel& channel) {
        channel.addRequest(logEvent);
        channel.addRequest(crash);
    });
    ASSERT_TRUE(rig.waitFinished(2));
    const auto messages = rig.endpoint.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].bytes, logBytes);
    EXPECT_EQ(messages[1].bytes, report);
    EXPECT_TRUE(log.contains(spdlog::level::err, "Wrong data alignment for request CrashReport"));
    EXPECT_EQ(logAction->getError().getCode(), 0);
    EXPECT_EQ(crashAction->getError().getCode(), 5);
}

}  // namespace
}  // namespace velmora
