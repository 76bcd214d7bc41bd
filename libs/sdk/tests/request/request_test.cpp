// The request classes of the protocol's self-test and utility operations, and the common
// reading of responses (framing, verification, error-only responses).
#include <gtest/gtest.h>

#include <cstring>

#include "CrashReportMessage_generated.h"
#include "CrashReportResponse_generated.h"
#include "LogEventMessage_generated.h"
#include "LogEventResponse_generated.h"
#include "TestMessage_generated.h"
#include "TestResponse_generated.h"
#include "http/http_request_buffer.h"
#include "request/crash_report_request.h"
#include "request/destroy_request.h"
#include "request/log_event_request.h"
#include "request/offline_logout_request.h"
#include "request/request_listener.h"
#include "request/test_request.h"
#include "support/fake_api_manager.h"
#include "support/response_framing.h"
#include "support/take_message.h"
#include "velmora/action_type.h"
#include "wire_fields.h"

namespace velmora {
namespace {

// An action of type 0 that is otherwise empty; each test sets only what its request reads.
std::shared_ptr<MutableActionData> newAction() {
    return std::make_shared<MutableActionData>(static_cast<std::int32_t>(0));
}

// Fills a response builder through the callback and finishes it size-prefixed with `finishWire`
// under `identifier`. This is the form `verifyFlatbuffer` and `processData` take here.
template <class Builder>
std::vector<std::uint8_t> build(const char* identifier, const std::function<void(Builder&)>& fill) {
    flatbuffers::FlatBufferBuilder fbb;
    Builder builder(fbb);
    fill(builder);
    finishWire(fbb, builder.Finish().Union(), identifier);
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// A "LOER" response holding only `error`; two of them built with the same code have the same size.
std::vector<std::uint8_t> logEventResponse(std::int32_t error) {
    return build<LogEventResponseBuilder>("LOER", [&](auto& b) { b.add_error(error); });
}

// Keeps requests in call order, so tests can check both how many times the listener ran and in
// what order.
struct RecordingListener : RequestListener {
    void processed(std::shared_ptr<Request> request) override { processedRequests.push_back(request); }
    void finished(std::shared_ptr<Request> request) override { finishedRequests.push_back(request); }
    std::vector<std::shared_ptr<Request>> processedRequests;
    std::vector<std::shared_ptr<Request>> finishedRequests;
};

// Each field must be ten times its schema default, for example `exampleUint8` 80, and the whole
// message a multiple of 8 bytes long.
TEST(TestRequest, MessageCarriesTenTimesEveryDefault) {
    auto request = std::make_shared<TestRequest>(newAction());
    const auto message = test::takeMessage(*request);
    ASSERT_EQ(message.size() % 8, 0u);
    flatbuffers::Verifier verifier(message.data(), message.size());
    ASSERT_TRUE(VerifySizePrefixedTestMessageBuffer(verifier));
    const auto* table = GetSizePrefixedTestMessage(message.data());
    EXPECT_EQ(table->exampleUint8(), 80);
    EXPECT_EQ(table->exampleInt16(), -160);
    EXPECT_EQ(table->exampleInt32(), -320);
    EXPECT_EQ(table->exampleUint64(), 646464646464640ULL);
    ASSERT_NE(table->exampleString(), nullptr);
    EXPECT_EQ(table->exampleString()->str(), "TestString");
    // Every field is really on the wire, not read back as a default.
    for (auto field : {TestMessage::VT_EXAMPLEUINT8, TestMessage::VT_EXAMPLEINT16, TestMessage::VT_EXAMPLEINT32,
                       TestMessage::VT_EXAMPLEUINT64, TestMessage::VT_EXAMPLESTRING})
        EXPECT_TRUE(test::hasField(table, field));
    EXPECT_EQ(request->getMessage(), nullptr);  // handed over once
}

// A response with every field at its default still verifies. The identifier "TESM" is refused, and
// so are the first 7 bytes of a good response.
TEST(TestRequest, AcceptsADefaultResponseAndRejectsOtherIdentifiers) {
    auto request = std::make_shared<TestRequest>(newAction());
    const auto defaults = build<TestResponseBuilder>("TESR", [](auto&) {});
    EXPECT_TRUE(request->verifyFlatbuffer(defaults.data(), defaults.size()));
    EXPECT_TRUE(request->processFlatbuffer(defaults.data(), defaults.size()));
    const auto foreign = build<TestResponseBuilder>("TESM", [](auto&) {});
    EXPECT_FALSE(request->verifyFlatbuffer(foreign.data(), foreign.size()));
    EXPECT_FALSE(request->verifyFlatbuffer(defaults.data(), 7));
}

// The text form reads the message's fields. The same message bytes read as a response give
// "<corrupt TestResponse>", because they are not a `TestResponse`. The schema texts are the ones
// the request carries.
TEST(TestRequest, TextFormsAndSchemas) {
    auto request = std::make_shared<TestRequest>(newAction());
    const auto message = test::takeMessage(*request);
    const auto text = request->getTextMessage(message.data(), message.size());
    EXPECT_NE(text.find("exampleUint8: 80"), std::string::npos) << text;
    EXPECT_NE(text.find("\"TestString\""), std::string::npos) << text;
    EXPECT_EQ(request->getTextResponse(message.data(), message.size()), "<corrupt TestResponse>");
    EXPECT_NE(request->getMessageSchema().find("table TestMessage32"), std::string_view::npos);
    EXPECT_NE(request->getResponseSchema().find("file_identifier \"TESR\";"), std::string_view::npos);
    EXPECT_EQ(request->getTypeName(), "Test");
}

// With neither number nor text set, both fields stay absent, and the message is still padded to a
// multiple of 8 bytes.
TEST(LogEventRequest, WritesOnlyWhatIsSet) {
    auto empty = std::make_shared<LogEventRequest>(newAction());
    auto message = test::takeMessage(*empty);
    const auto* table = GetSizePrefixedLogEventMessage(message.data());
    EXPECT_FALSE(test::hasField(table, LogEventMessage::VT_EVENT));
    EXPECT_FALSE(test::hasField(table, LogEventMessage::VT_MESSAGE));
    EXPECT_EQ(message.size() % 8, 0u);

    auto action = newAction();
    // `Number1` becomes the event and `Text3` the message text.
    action->setNumber1(42);
    action->setText3("disk full");
    auto full = std::make_shared<LogEventRequest>(action);
    message = test::takeMessage(*full);
    table = GetSizePrefixedLogEventMessage(message.data());
    EXPECT_EQ(table->event(), 42u);
    EXPECT_EQ(table->message()->str(), "disk full");
}

TEST(ErrorOnlyResponse, StoresANonZeroErrorAndAcceptsEveryResponse) {
    // Error 0 leaves the code at 0; a nonzero error is stored. Processing succeeds for every code.
    for (std::int32_t error : {0, 5, 19}) {
        auto action = newAction();
        auto request = std::make_shared<LogEventRequest>(action);
        const auto response = logEventResponse(error);
        ASSERT_TRUE(request->verifyFlatbuffer(response.data(), response.size()));
        EXPECT_TRUE(request->processFlatbuffer(response.data(), response.size()));
        EXPECT_EQ(action->getError().getCode(), error);
    }
}

TEST(CrashReportRequest, SendsThePreparedReportAsItIs) {
    flatbuffers::FlatBufferBuilder fbb;
    const auto text = fbb.CreateString("Unhandled exception");
    CrashReportMessageBuilder builder(fbb);
    builder.add_exceptionText(text);
    builder.add_exceptionCode(3221225477ULL);
    finishWire(fbb, builder.Finish().Union(), "CRRM");
    const std::vector<std::uint8_t> report(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
    auto action = newAction();
    // The report goes in the `kCrashReport` slot as bytes already framed with "CRRM", and must be
    // sent byte for byte as it is.
    action->setKeyMaterial(key_slot::kCrashReport, report);
    auto request = std::make_shared<CrashReportRequest>(action);
    EXPECT_EQ(test::takeMessage(*request), report);
    EXPECT_NE(request->getMessageSchema().find("table StackFrame"), std::string_view::npos);
    const auto response = build<CrashReportResponseBuilder>("CRRR", [](auto& b) { b.add_error(8); });
    ASSERT_TRUE(request->verifyFlatbuffer(response.data(), response.size()));
    EXPECT_TRUE(request->processFlatbuffer(response.data(), response.size()));
    EXPECT_EQ(action->getError().getCode(), 8);
}

// Neither request finishes on `applyResults`; each hands a callback to the manager (`resets`,
// `logouts`) and finishes only when that callback runs. Running the logout callback first makes it
// finish first.
TEST(LocalRequests, FinishOnlyWhenTheManagerCallsBack) {
    test::FakeApiManager manager;
    RecordingListener listener;
    auto destroy = std::make_shared<DestroyRequest>(newAction());
    auto logout = std::make_shared<OfflineLogoutRequest>(newAction());
    destroy->setListener(&listener);
    logout->setListener(&listener);
    destroy->applyResults(manager);
    logout->applyResults(manager);
    ASSERT_EQ(manager.resets.size(), 1u);
    ASSERT_EQ(manager.logouts.size(), 1u);
    EXPECT_FALSE(destroy->isFinished());
    EXPECT_FALSE(logout->isFinished());
    manager.logouts[0]();
    manager.resets[0]();
    ASSERT_EQ(listener.finishedRequests.size(), 2u);
    EXPECT_EQ(listener.finishedRequests[0], logout);
    EXPECT_EQ(listener.finishedRequests[1], destroy);
    EXPECT_EQ(destroy->getTypeName(), "Destroy");
    EXPECT_EQ(logout->getTypeName(), "OfflineLogout");
}

// After the first `finishWithError`, a second error and `notifyFinished` change nothing: the
// listener runs once and `kForbidden` stays.
TEST(Request, FinishesExactlyOnce) {
    RecordingListener listener;
    auto action = newAction();
    action->setId(7);
    auto request = std::make_shared<TestRequest>(action);
    request->setListener(&listener);
    EXPECT_EQ(request->getActionId(), 7);
    request->finishWithError(kForbidden);
    request->finishWithError(kUnknownError);
    request->notifyFinished();
    EXPECT_EQ(listener.finishedRequests.size(), 1u);
    EXPECT_EQ(action->getError().getCode(), kForbidden);
}

// processData reads one response from the front of the response buffer.
class ProcessData : public ::testing::Test {
protected:
    // A void helper, as gtest's `ASSERT` requires; a failed write ends only this helper, not the
    // test.
    void write(const std::vector<std::uint8_t>& bytes) { ASSERT_TRUE(buffer.write(bytes.data(), bytes.size())); }
    HttpRequestBuffer buffer;
    std::shared_ptr<MutableActionData> action = newAction();
    std::shared_ptr<LogEventRequest> request = std::make_shared<LogEventRequest>(action);
};

// Both responses have the same size, so reading exactly one leaves half of the buffer, with the
// second response untouched.
TEST_F(ProcessData, ReadsOneResponseAndLeavesTheNext) {
    write(logEventResponse(5));
    write(logEventResponse(6));
    const auto total = buffer.getSize();
    EXPECT_TRUE(request->processData(buffer));
    EXPECT_EQ(action->getError().getCode(), 5);
    EXPECT_EQ(buffer.getSize(), total / 2);
}

TEST_F(ProcessData, StopsBeforeAShortPrefix) {
    // One to three bytes cannot hold the 4-byte size prefix, so `processData` reports failure and
    // consumes nothing.
    for (std::size_t stray = 1; stray <= 3; ++stray) {
        HttpRequestBuffer tail;
        const std::uint8_t bytes[3] = {1, 2, 3};
        tail.write(bytes, stray);
        EXPECT_FALSE(request->processData(tail));
        EXPECT_EQ(tail.getSize(), stray);  // nothing consumed, nothing read past the data
    }
}

TEST_F(ProcessData, LeavesATruncatedResponseUnreadAndRejectsACorruptOne) {
    auto response = logEventResponse(5);
    // The last four bytes are cut off, so the prefix announces more bytes than follow it.
    response.resize(response.size() - 4);
    write(response);
    EXPECT_FALSE(request->processData(buffer));
    // `response` was already shortened, so this is the written length less the 4-byte prefix. The
    // error stays 0 because the body was never processed.
    EXPECT_EQ(buffer.getSize(), response.size() - 4);  // the prefix is consumed, the rest unread
    EXPECT_EQ(action->getError().getCode(), 0);

    HttpRequestBuffer corrupt;
    auto bad = logEventResponse(5);
    bad[8] = 'X';  // identifier "XOER"
    corrupt.write(bad.data(), bad.size());
    auto other = std::make_shared<LogEventRequest>(action);
    // A wrong identifier fails the reading without touching the action's error.
    EXPECT_FALSE(other->processData(corrupt));
    EXPECT_EQ(action->getError().getCode(), 0);
}

TEST_F(ProcessData, RealignsAResponseThatLostItsBoundary) {
    // Four stray bytes ahead of the response put it at 4 modulo 8 in the buffer.
    const std::vector<std::uint8_t> stray = {0, 0, 0, 0};
    write(stray);
    write(logEventResponse(7));
    const std::uint8_t* skipped = nullptr;
    // Reading the stray bytes off leaves the response starting at 4 modulo 8. The error 7 still
    // being read shows `processData` copes with that placement.
    ASSERT_EQ(buffer.read(&skipped, 4), 4u);
    EXPECT_TRUE(request->processData(buffer));
    EXPECT_EQ(action->getError().getCode(), 7);
}

TEST_F(ProcessData, RejectsAZeroSizePrefix) {
    const std::vector<std::uint8_t> zero = {0, 0, 0, 0};
    write(zero);
    // A prefix announcing zero bytes is refused rather than read as an empty response.
    EXPECT_FALSE(request->processData(buffer));
}

// A request that reads its response after its reading ends, as a whole-tree load does: it
// keeps the storage it was handed.
class KeepingTestRequest : public TestRequest {
public:
    KeepingTestRequest() : TestRequest(newAction()) {}
    // Takes the storage `processData` handed over and records whether `data` and `length` lie
    // wholly inside it. The storage's size is counted in words, so it is multiplied by the word
    // size to get bytes.
    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override {
        held = takeHeldResponse();
        root = responseRoot<TestResponse>(data);
        const auto* start = held ? reinterpret_cast<const std::uint8_t*>(held->data()) : nullptr;
        withinHeld = start != nullptr && data >= start &&
                     data + length <= start + held->size() * sizeof(HeldResponse::value_type);
        return true;
    }
    std::shared_ptr<HeldResponse> held;
    const TestResponse* root = nullptr;
    bool withinHeld = false;

protected:
    // Returning true is what makes `processData` hand its storage to the request through
    // `takeHeldResponse`.
    bool keepsResponse() const override { return true; }
};

// Unprefixed, the response is length-framed by `lengthFramed`; prefixed, it is finished with
// `finishWire`. The two forms differ in what `KeptResponse` expects the held size to be.
std::vector<std::uint8_t> testResponseWithText(const std::string& text, bool sizePrefixed) {
    flatbuffers::FlatBufferBuilder fbb;
    const auto offset = fbb.CreateString(text);
    TestResponseBuilder response(fbb);
    response.add_exampleString(offset);
    response.add_exampleUint64(640);
    if (!sizePrefixed) return test::lengthFramed(fbb, response.Finish().Union(), "TESR");
    finishWire(fbb, response.Finish().Union(), "TESR");
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

TEST(KeptResponse, IsReadWholeFromItsOwnStorageWhateverItsBoundaryAndSize) {
    // The text lengths sit on, under and over word boundaries, plus large ones past 64 KiB and 1
    // MiB.
    const std::size_t sizes[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 255, 4096, 65537, 1048579};
    for (const bool sizePrefixed : {false, true}) {
        for (const std::size_t size : sizes) {
            std::string text(size, 'k');
            // The cycling letters make a byte read from the wrong place show up in the compared
            // text.
            for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
            const auto response = testResponseWithText(text, sizePrefixed);
            const auto next = logEventResponse(9);
            // Stray bytes ahead of it put the response at every place modulo 8 in the buffer.
            for (std::size_t stray = 0; stray < 8; ++stray) {
                SCOPED_TRACE(testing::Message() << "size-prefixed " << sizePrefixed << " text "
                                                << size << " stray " << stray);
                auto request = std::make_shared<KeepingTestRequest>();
                {
                    HttpRequestBuffer buffer;
                    const std::vector<std::uint8_t> ahead(stray, 0xee);
                    buffer.write(ahead.data(), ahead.size());
                    buffer.write(response.data(), response.size());
                    buffer.write(next.data(), next.size());
                    const std::uint8_t* skipped = nullptr;
                    // Reading the strays off puts the response at offset `stray` modulo 8.
                    if (stray > 0) ASSERT_EQ(buffer.read(&skipped, stray), stray);
                    ASSERT_TRUE(request->processData(buffer));
                    // The next response is left where it was.
                    EXPECT_EQ(buffer.getSize(), next.size());
                    // The buffer's bytes are overwritten and then go: the kept response is
                    // a copy of its own.
                    buffer.reset();
                    // Junk over the same span: if the root still pointed into the buffer, the
                    // compared text would be wrong.
                    const std::vector<std::uint8_t> junk(response.size() + stray, 0x5a);
                    buffer.write(junk.data(), junk.size());
                }
                ASSERT_NE(request->held, nullptr);
                EXPECT_TRUE(request->withinHeld);
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(request->held->data()) % 8, 0u);
                // Its size is the response's own, rounded up to whole words.
                const std::size_t framed = sizePrefixed ? response.size() : response.size() - 4;
                // For example, a 100-byte response takes (100 + 7) / 8 = 13 words. The unprefixed
                // form does not count its 4-byte length.
                EXPECT_EQ(request->held->size(), (framed + 7) / 8);
                // Only the request holds the storage; the buffer keeps no reference to it.
                EXPECT_EQ(request->held.use_count(), 1);
                ASSERT_NE(request->root->exampleString(), nullptr);
                EXPECT_EQ(request->root->exampleString()->str(), text);
                EXPECT_EQ(request->root->exampleUint64(), 640u);
            }
        }
    }
}

TEST(KeptResponse, IsNotHandedOverOutsideAReading) {
    // A response replayed from another one reaches processFlatbuffer without storage to hand
    // over: the request reads it where it lies.
    auto request = std::make_shared<KeepingTestRequest>();
    auto response = testResponseWithText("replayed", false);
    // The response is copied into 8-aligned words without its 4-byte length, as a replayed
    // response would lie.
    std::vector<std::uint64_t> aligned((response.size() - 4 + 7) / 8);
    std::memcpy(aligned.data(), response.data() + 4, response.size() - 4);
    const auto* data = reinterpret_cast<const std::uint8_t*>(aligned.data());
    ASSERT_TRUE(request->verifyPlainResponse(data, response.size() - 4));
    ASSERT_TRUE(request->processFlatbuffer(data, response.size() - 4));
    // No storage was handed over, so the request reads the response in place and keeps nothing.
    EXPECT_EQ(request->held, nullptr);
    EXPECT_EQ(request->root->exampleString()->str(), "replayed");
}

}  // namespace
}  // namespace velmora
