// The update request: its message, and what survives of a response once the signature check
// has given its verdict.
#include "request/update_request.h"

#include <gtest/gtest.h>

#include "UpdateMessage_generated.h"
#include "UpdateResponse_generated.h"
#include "amplified_update_info.h"
#include "request/request_listener.h"
#include "support/log_capture.h"
#include "wire_fields.h"

namespace velmora {
namespace {

// Text5 holds the application, Text3 the platform, Text4 the platform version and Number1 the
// version; the message test below reads them back from those fields.
std::shared_ptr<MutableActionData> askFor(const char* app, const char* platform) {
    auto action = std::make_shared<MutableActionData>(ActionType::UPDATE);
    action->setText5(app);
    action->setText3(platform);
    action->setText4("Unknown");
    action->setNumber1(1080200);
    return action;
}

// The application and platform match askFor's, so a correctly signed description of this release
// is accepted.
UpdateDescription release() {
    UpdateDescription d;
    d.app = "com.velmora.desktop";
    d.version = 1080300;
    d.platform = "Windows";
    d.changelog = "Faster start";
    d.updateUrl = "https://127.0.0.1/files";
    d.paths = {"/Velmora.exe", "/resources/licence.txt", "/plugins/preview.dll"};
    d.hashes = {"h1", "h2", "h3"};
    return d;
}

const std::vector<std::uint8_t> kSignature(96, 0x5a);

// Counts completions; each answered request in these tests is expected to finish exactly once.
struct CountingListener : RequestListener {
    void finished(std::shared_ptr<Request>) override { ++finishes; }
    int finishes = 0;
};

// Reads `response` into a new request for `action` and ends the signature check with `valid`.
std::shared_ptr<UpdateRequest> answer(const std::shared_ptr<MutableActionData>& action,
                                      const std::vector<std::uint8_t>& response, bool valid,
                                      CountingListener& listener) {
    auto request = std::make_shared<UpdateRequest>(action);
    request->setListener(&listener);
    EXPECT_TRUE(request->verifyFlatbuffer(response.data(), response.size()));
    EXPECT_TRUE(request->processFlatbuffer(response.data(), response.size()));
    // The signature check runs only when the response carried no error. This matches the
    // server-error test, where the description is never read.
    if (action->getError().isSuccess()) request->signatureChecked(valid);
    return request;
}

// The request's message as bytes.
std::vector<std::uint8_t> messageOf(UpdateRequest& request) {
    const auto message = request.getMessage();
    // A request without a message gives an empty byte vector instead of dereferencing null.
    if (!message) return {};
    return {message->getData(), message->getData() + message->getSize()};
}

TEST(UpdateRequest, MessageCarriesWhatIsAskedFor) {
    auto request = std::make_shared<UpdateRequest>(askFor("com.velmora.desktop", "Windows"));
    const auto message = messageOf(*request);
    // The message is padded to a multiple of 8 bytes and must pass the generated size-prefixed
    // verifier.
    EXPECT_EQ(message.size() % 8, 0u);
    flatbuffers::Verifier verifier(message.data(), message.size());
    ASSERT_TRUE(VerifySizePrefixedUpdateMessageBuffer(verifier));
    const auto* table = GetSizePrefixedUpdateMessage(message.data());
    EXPECT_EQ(table->app()->str(), "com.velmora.desktop");
    EXPECT_EQ(table->version(), 1080200u);
    EXPECT_EQ(table->platform()->str(), "Windows");
    EXPECT_EQ(table->platformVersion()->str(), "Unknown");
    EXPECT_EQ(request->getTypeName(), "Update");
}

TEST(UpdateRequest, UnsetTextsGoOutEmptyAndAZeroVersionStaysOff) {
    auto request = std::make_shared<UpdateRequest>(std::make_shared<MutableActionData>(ActionType::UPDATE));
    const auto message = messageOf(*request);
    const auto* table = GetSizePrefixedUpdateMessage(message.data());
    // Texts that were never set are still written as empty strings, while a zero version is left
    // out as the default.
    EXPECT_FALSE(test::hasField(table, UpdateMessage::VT_VERSION));
    for (auto field : {UpdateMessage::VT_APP, UpdateMessage::VT_PLATFORM, UpdateMessage::VT_PLATFORMVERSION})
        EXPECT_TRUE(test::hasField(table, field)) << field;
    EXPECT_EQ(table->app()->str(), "");
}

TEST(UpdateRequest, AVerifiedDescriptionIsKeptInListOrder) {
    auto action = askFor("com.velmora.desktop", "Windows");
    CountingListener listener;
    test::LogCapture log;
    const auto info = buildUpdateInfo(release());
    auto request = answer(action, buildUpdateResponse(info, kSignature), true, listener);
    EXPECT_EQ(action->getError().getCode(), kSuccess);
    // After a valid check, the parsed description, the raw info bytes and the signature are all
    // kept. The description compares equal to release(), including its list order.
    EXPECT_EQ(request->getDescription(), release());
    EXPECT_EQ(request->getUpdateInfo(), info);
    EXPECT_EQ(request->getSignature(), kSignature);
    EXPECT_EQ(listener.finishes, 1);
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Correct update signature"));
}

// A description that does not verify is still a readable response: it ends as a wrong
// signature, not as an unusable answer.
TEST(UpdateRequest, TheResponseCheckLeavesTheNestedDescriptionToTheReading) {
    auto request = std::make_shared<UpdateRequest>(askFor("com.velmora.desktop", "Windows"));
    auto info = buildUpdateInfo(release());
    const auto good = buildUpdateResponse(info, kSignature);
    EXPECT_TRUE(request->verifyFlatbuffer(good.data(), good.size()));
    // Flipping the first byte damages the nested description. The outer response still verifies,
    // because the nested bytes are only opaque data at this stage.
    info[0] ^= 0xff;
    const auto corrupt = buildUpdateResponse(info, kSignature);
    EXPECT_TRUE(request->verifyFlatbuffer(corrupt.data(), corrupt.size()));
    const auto empty = buildUpdateResponse({}, {});
    EXPECT_TRUE(request->verifyFlatbuffer(empty.data(), empty.size()));
    auto otherIdentifier = good;
    // In a size-prefixed buffer, the 4-byte size and the 4-byte root offset come first, so byte 8
    // is the first byte of the file identifier.
    otherIdentifier[8] = 'X';
    EXPECT_FALSE(request->verifyFlatbuffer(otherIdentifier.data(), otherIdentifier.size()));
    // Dropping the last 8 bytes is refused, unlike the harmless trailing cuts allowed for the bare
    // description.
    EXPECT_FALSE(request->verifyFlatbuffer(good.data(), good.size() - 8));
    // 11 bytes cannot hold the size, the root offset and the whole 4-byte identifier, which
    // together take 12.
    EXPECT_FALSE(request->verifyFlatbuffer(good.data(), 11));
}

TEST(UpdateRequest, AServerErrorIsPassedOnWithoutADescription) {
    auto action = askFor("com.velmora.desktop", "Windows");
    CountingListener listener;
    auto request = answer(action, buildUpdateResponse(buildUpdateInfo(release()), kSignature, 5),
                          true, listener);
    EXPECT_EQ(action->getError().getCode(), kWrongParameters);
    EXPECT_TRUE(request->getFilePaths().empty());
    EXPECT_TRUE(request->getUpdateInfo().empty());
}

// Every case ends as a wrong signature: error 4, an empty description, one finish.
TEST(UpdateRequest, UnusableDescriptionsEndAsAWrongSignature) {
    const auto info = buildUpdateInfo(release());
    auto corrupt = info;
    corrupt[0] ^= 0xff;  // the root offset now points outside the buffer
    UpdateDescription otherApp = release();
    otherApp.app = "com.velmora.mobile";
    UpdateDescription otherPlatform = release();
    otherPlatform.platform = "Linux";
    const struct {
        const char* name;
        std::vector<std::uint8_t> response;
        bool valid;
    } cases[] = {
        {"signature does not verify", buildUpdateResponse(info, kSignature), false},
        {"empty signature", buildUpdateResponse(info, {}), true},
        {"empty update info", buildUpdateResponse({}, kSignature), true},
        {"update info that fails the verifier", buildUpdateResponse(corrupt, kSignature), true},
        {"another application", buildUpdateResponse(buildUpdateInfo(otherApp), kSignature), true},
        {"another platform", buildUpdateResponse(buildUpdateInfo(otherPlatform), kSignature), true},
        {"texts longer than the description",
         buildUpdateResponse(test::amplifiedUpdateInfo(1000, 1024), kSignature), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto action = askFor("com.velmora.desktop", "Windows");
        CountingListener listener;
        test::LogCapture log;
        // Each case gets a fresh action, listener and log capture, so the single finish and the
        // error log belong to that case alone.
        auto request = answer(action, c.response, c.valid, listener);
        EXPECT_EQ(action->getError().getCode(), kCryptographicError);
        EXPECT_EQ(request->getDescription(), UpdateDescription{});
        EXPECT_EQ(listener.finishes, 1);
        EXPECT_TRUE(log.contains(spdlog::level::err, "Wrong update signature"));
    }
}

// The signature covers the raw bytes: until it has verified, nothing of them is read, however
// they look.
TEST(UpdateRequest, NothingOfTheDescriptionIsReadBeforeTheSignatureCheck) {
    // The ordinary release and the amplified one are treated alike: both are accepted and kept
    // raw, because nothing is parsed before the check.
    for (const auto& info : {buildUpdateInfo(release()), test::amplifiedUpdateInfo(1000, 1024)}) {
        auto action = askFor("com.velmora.desktop", "Windows");
        auto request = std::make_shared<UpdateRequest>(action);
        const auto response = buildUpdateResponse(info, kSignature);
        ASSERT_TRUE(request->verifyFlatbuffer(response.data(), response.size()));
        ASSERT_TRUE(request->processFlatbuffer(response.data(), response.size()));
        // Processing alone leaves the description empty but stores the raw info and the signature
        // unchanged, ready for the signature check.
        EXPECT_EQ(request->getDescription(), UpdateDescription{});
        EXPECT_EQ(request->getUpdateInfo(), info);
        EXPECT_EQ(request->getSignature(), kSignature);
    }
}

}  // namespace
}  // namespace velmora
