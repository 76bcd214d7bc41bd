/*
 * Turns one CrashFacts into the two forms of the report. writeCrashText appends lines to a
 * FixedText supplied by the caller. buildCrashMessage serialises the same facts into a
 * size-prefixed FlatBuffers CrashReportMessage. Both give the module name and offset for frames
 * inside a known module and "Unknown" otherwise. Both prefer the crash message over the numeric
 * exception code.
 */
#include "crash/crash_report.h"

#include <flatbuffers/flatbuffers.h>

#include "CrashReportMessage_generated.h"
#include "platform/module_lookup.h"
#include "velmora/sdk_version.h"

namespace velmora {

namespace {

constexpr std::string_view kUnknownModule = "Unknown";
constexpr std::string_view kWalkFailed = "StackWalk64 failed\n";

}  // namespace

void writeCrashText(const CrashFacts& facts, FixedText& text) {
    text.append("Timestamp: ").appendSignedDecimal(facts.timestamp).append("\n");
    text.append("Operating System: ").append(facts.os).append("\n");
    text.append("Application name: ").append(facts.appName).append(" ");
    text.append(facts.appVersion).append(" (").append(kSdkBuildId).append(")\n");
    // A runtime error's message replaces the exception code, which then does not appear in the
    // text.
    if (facts.crashMessage.empty()) {
        text.append("Exception [0x").appendHex(facts.exceptionCode).append("]");
    } else {
        text.append(facts.crashMessage);
    }
    text.append(" at ").append(facts.crashModule).append("(+0x").appendHex(facts.crashOffset);
    text.append(")");
    // The accessed address is written only when the record carries at least two parameters.
    if (facts.parameterCount >= 2) {
        text.append(" accessing: 0x").appendHex(facts.accessedAddress);
    }
    text.append("\n");
    // When the walk failed at its first step, only that line follows and no frame lines are
    // written.
    if (facts.walkEnd == StackWalkEnd::kFirstStepFailed) {
        text.append(kWalkFailed);
        return;
    }
    for (std::size_t i = 0; i < facts.frameCount; ++i) {
        const CrashFrame& frame = facts.frames[i];
        // Frames are numbered from 1.
        text.append("[bt] ").appendDecimal(i + 1).append(" ");
        if (frame.moduleName != nullptr) {
            text.append(frame.moduleName).append("(+0x").appendHex(frame.moduleOffset);
            text.append(")");
        } else {
            text.append(kUnknownModule);
        }
        text.append(" [0x").appendHex(frame.address).append("]\n");
    }
}

std::vector<std::uint8_t> buildCrashMessage(const CrashFacts& facts) {
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<StackFrame>> frames;
    frames.reserve(facts.frameCount);
    for (std::size_t i = 0; i < facts.frameCount; ++i) {
        const CrashFrame& frame = facts.frames[i];
        const bool inModule = frame.moduleName != nullptr;
        // Strings and the frame vector are all created before CrashReportMessageBuilder starts.
        // FlatBuffers does not allow building other objects while a table is open.
        auto name = builder.CreateString(inModule ? std::string_view(frame.moduleName)
                                                  : kUnknownModule);
        // The frame value is the offset inside the module when the module is known, and the
        // absolute address otherwise.
        frames.push_back(
            CreateStackFrame(builder, name, inModule ? frame.moduleOffset : frame.address));
    }
    auto stack = builder.CreateVector(frames);
    auto os = builder.CreateString(facts.os);
    auto appName = builder.CreateString(facts.appName);
    auto appVersion = builder.CreateString(facts.appVersion);
    auto sdkVersion = builder.CreateString(kSdkBuildId);
    auto crashModule = builder.CreateString(facts.crashModule);
    const bool hasMessage = !facts.crashMessage.empty();
    auto exceptionText = builder.CreateString(hasMessage ? facts.crashMessage
                                                         : std::string_view("Unhandled exception"));
    CrashReportMessageBuilder message(builder);
    message.add_os(os);
    message.add_appName(appName);
    message.add_appVersion(appVersion);
    message.add_sdkVersion(sdkVersion);
    message.add_crashModule(crashModule);
    message.add_crashAddress(facts.crashOffset);
    message.add_crashPointer(facts.parameterCount >= 2 ? facts.accessedAddress : 0);
    // With a crash message the exception code is sent as 0; the text field carries "Unhandled
    // exception" only when there is no message.
    message.add_exceptionCode(hasMessage ? 0 : facts.exceptionCode);
    message.add_exceptionText(exceptionText);
    message.add_stack(stack);
    message.add_timestamp(facts.timestamp);
    FinishSizePrefixedCrashReportMessageBuffer(builder, message.Finish());
    // The bytes are copied out, since the builder's buffer ends with the builder.
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

}  // namespace velmora
