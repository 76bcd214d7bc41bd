/*
 * Checks the crash report writer's two outputs: writeCrashText renders CrashFacts as lines into a
 * FixedText over a caller's buffer, and buildCrashMessage encodes the same facts as a
 * size-prefixed flatbuffer, which the tests turn back into JSON through crashMessageJson.
 * accessViolation builds one set of facts that the tests start from and adjust field by field, so
 * every expected string follows from the values set there. textOf runs the text path in a
 * 4096-byte stack buffer; the truncation test passes its own smaller buffer instead.
 */
#include "crash/crash_report.h"

#include <gtest/gtest.h>

#include <string>

#include "crash_message_json.h"
#include "platform/module_lookup.h"

namespace velmora {
namespace {

// Renders facts through the same FixedText path the crash handler uses and copies the result out,
// so tests compare std::string values.
std::string textOf(const CrashFacts& facts) {
    // 4096 bytes is far more than any expected text here; the truncation case is tested separately
    // with its own buffer.
    char buffer[4096];
    FixedText text(buffer, sizeof(buffer));
    writeCrashText(facts, text);
    return std::string(text.view());
}

// The facts keep the `frames` pointer rather than a copy, so the caller's array must outlive the
// returned value; passing nullptr with count 0 yields a report with no backtrace lines.
CrashFacts accessViolation(const CrashFrame* frames, std::size_t count) {
    CrashFacts facts;
    facts.timestamp = 1700000000;
    facts.os = "Linux 6.1.0";
    facts.appName = "com.velmora.updater";
    facts.appVersion = "1080300";
    // Written to the JSON as exceptionCode 3221225477, the decimal form of this hex value.
    facts.exceptionCode = 0xC0000005;
    facts.parameterCount = 2;
    // Printed as "accessing: 0x10" and read back as crashPointer 16.
    facts.accessedAddress = 16;
    facts.crashModule = "velmora-update";
    // 0x1A2B is 6699 in decimal, the value the JSON shows as crashAddress and as the first frame's
    // moduleAddress.
    facts.crashOffset = 0x1A2B;
    facts.frames = frames;
    facts.frameCount = count;
    return facts;
}

TEST(CrashReport, TextOfAnAccessViolation) {
    const CrashFrame frames[] = {{0x55550001A2B, "velmora-update", 0x1A2B},
                                 {0x7F00DEADBEEF, nullptr, 0}};
    // Frames are numbered from 1. A frame with a module prints name(+offset) before its absolute
    // address, and a frame whose module name is null prints "Unknown" with no offset. The
    // bracketed value after the version is the same text the message carries as sdkVersion.
    EXPECT_EQ(textOf(accessViolation(frames, 2)),
              "Timestamp: 1700000000\n"
              "Operating System: Linux 6.1.0\n"
              "Application name: com.velmora.updater 1080300 (849564bf)\n"
              "Exception [0xC0000005] at velmora-update(+0x1A2B) accessing: 0x10\n"
              "[bt] 1 velmora-update(+0x1A2B) [0x55550001A2B]\n"
              "[bt] 2 Unknown [0x7F00DEADBEEF]\n");
}

TEST(CrashReport, ExceptionLineVariants) {
    // Each case varies one part of the exception line and gives the exact tail the text must end
    // with.
    struct Case {
        const char* message;
        int parameters;
        std::uint64_t offset;
        StackWalkEnd end;
        const char* expectedTail;
    };
    // Case 1: a non-empty message replaces "Exception [code]" and one parameter drops the
    // "accessing" part. Case 2: kNoModuleOffset is printed as +0xFFFFFFFFFFFFFFFF. Case 3: a
    // failed first walk step appends a "StackWalk64 failed" line.
    const Case cases[] = {
        {"Error allocating 100 bytes", 1, 0x10, StackWalkEnd::kComplete,
         "Error allocating 100 bytes at velmora-update(+0x10)\n"},
        {"", 0, kNoModuleOffset, StackWalkEnd::kComplete,
         "Exception [0xC0000005] at velmora-update(+0xFFFFFFFFFFFFFFFF)\n"},
        {"", 2, 0x10, StackWalkEnd::kFirstStepFailed,
         "Exception [0xC0000005] at velmora-update(+0x10) accessing: 0x10\n"
         "StackWalk64 failed\n"},
    };
    for (const Case& c : cases) {
        // No frames, so the exception line, plus any walk-failure line, ends the text and the tail
        // comparison covers it exactly.
        CrashFacts facts = accessViolation(nullptr, 0);
        facts.crashMessage = c.message;
        facts.parameterCount = c.parameters;
        facts.crashOffset = c.offset;
        facts.walkEnd = c.end;
        const std::string text = textOf(facts);
        const std::string tail = c.expectedTail;
        // Checked first so the substr below cannot be given an offset past the end of a short
        // text.
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    }
}

TEST(CrashReport, TextIsCutAtTheBuffer) {
    char buffer[16];
    FixedText text(buffer, sizeof(buffer));
    // "Timestamp: 1700" is 15 characters, one less than the 16-byte buffer, so writing stops
    // partway through the first line.
    writeCrashText(accessViolation(nullptr, 0), text);
    EXPECT_EQ(text.view(), "Timestamp: 1700");
}

TEST(CrashReport, MessageDecodesWithFlatc) {
    const CrashFrame frames[] = {{0x55550001A2B, "velmora-update", 0x1A2B},
                                 {0x7F00DEADBEEF, nullptr, 0}};
    const std::vector<std::uint8_t> message = buildCrashMessage(accessViolation(frames, 2));
    // A size-prefixed flatbuffer starts with a 4-byte length, a 4-byte root offset and a 4-byte
    // file identifier, so at least 12 bytes are needed before reading them.
    ASSERT_GE(message.size(), 12u);
    // Little-endian 32-bit length. Byte 3 is cast before the shift by 24 so the value is computed
    // unsigned and cannot overflow a signed int.
    const std::uint32_t size = message[0] | message[1] << 8 | message[2] << 16 |
                               static_cast<std::uint32_t>(message[3]) << 24;
    // The prefix counts every byte after itself, so it plus its own 4 bytes must equal the whole
    // message.
    EXPECT_EQ(size + 4, message.size());
    EXPECT_EQ(std::string(message.begin() + 8, message.begin() + 12), "CRRM");

    const std::string json = test::crashMessageJson(
        {reinterpret_cast<const char*>(message.data()), message.size()});
    ASSERT_FALSE(json.empty());
    EXPECT_TRUE(test::jsonHas(json, "os", "\"Linux 6.1.0\"")) << json;
    EXPECT_TRUE(test::jsonHas(json, "appName", "\"com.velmora.updater\"")) << json;
    EXPECT_TRUE(test::jsonHas(json, "appVersion", "\"1080300\"")) << json;
    EXPECT_TRUE(test::jsonHas(json, "sdkVersion", "\"849564bf\"")) << json;
    EXPECT_TRUE(test::jsonHas(json, "crashModule", "\"velmora-update\"")) << json;
    EXPECT_TRUE(test::jsonHas(json, "crashAddress", "6699")) << json;
    EXPECT_TRUE(test::jsonHas(json, "crashPointer", "16")) << json;
    EXPECT_TRUE(test::jsonHas(json, "exceptionCode", "3221225477")) << json;
    // An empty crashMessage is written as the text "Unhandled exception".
    EXPECT_TRUE(test::jsonHas(json, "exceptionText", "\"Unhandled exception\"")) << json;
    EXPECT_TRUE(test::jsonHas(json, "timestamp", "1700000000")) << json;
    EXPECT_NE(json.find("{\"moduleName\":\"velmora-update\",\"moduleAddress\":6699}"),
              std::string::npos)
        << json;
    // A frame without a module is named "Unknown" and carries its absolute address, 0x7F00DEADBEEF
    // written in decimal.
    EXPECT_NE(json.find("{\"moduleName\":\"Unknown\",\"moduleAddress\":139641712656111}"),
              std::string::npos)
        << json;
    // The rendered report text must not be embedded in the message.
    EXPECT_EQ(json.find("\"text\""), std::string::npos) << json;
}

// With a message, one parameter and no module offset, the message replaces the code, crashAddress
// is left out, and crashPointer reads 0 even though accessedAddress is still 16.
TEST(CrashReport, RuntimeErrorMessageHasNoCodeAndZeroPointer) {
    CrashFacts facts = accessViolation(nullptr, 0);
    facts.crashMessage = "Error allocating 100 bytes";
    facts.parameterCount = 1;
    facts.crashOffset = kNoModuleOffset;
    const std::vector<std::uint8_t> message = buildCrashMessage(facts);
    const std::string json = test::crashMessageJson(
        {reinterpret_cast<const char*>(message.data()), message.size()});
    ASSERT_FALSE(json.empty());
    EXPECT_TRUE(test::jsonHas(json, "exceptionText", "\"Error allocating 100 bytes\"")) << json;
    EXPECT_EQ(json.find("exceptionCode"), std::string::npos) << json;
    EXPECT_EQ(json.find("crashAddress"), std::string::npos) << json;
    EXPECT_TRUE(test::jsonHas(json, "crashPointer", "0")) << json;
}

}  // namespace
}  // namespace velmora
