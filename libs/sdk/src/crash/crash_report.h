#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "crash/fixed_text.h"
#include "platform/stack_walk.h"

namespace velmora {

// One frame of a crash's back trace.
struct CrashFrame {
    std::uint64_t address = 0;
    // The file name of the module holding the address; null when no module does.
    const char* moduleName = nullptr;
    // address minus the module's base (kNoModuleOffset when it cannot be given); unused
    // without a module.
    std::uint64_t moduleOffset = 0;
};

// Everything a crash report says. Texts and frames are views the caller keeps alive.
struct CrashFacts {
    std::int64_t timestamp = 0;  // seconds since 1970-01-01 UTC
    std::string_view os;
    std::string_view appName;
    std::string_view appVersion;
    // The fault's exception code and record (see platform/fault_record.h).
    std::uint32_t exceptionCode = 0;
    int parameterCount = 0;
    std::uint64_t accessedAddress = 0;
    // Set by the runtime error handlers; when not empty it stands for the exception.
    std::string_view crashMessage;
    std::string_view crashModule;
    std::uint64_t crashOffset = 0;  // kNoModuleOffset when unknown
    const CrashFrame* frames = nullptr;
    std::size_t frameCount = 0;
    StackWalkEnd walkEnd = StackWalkEnd::kComplete;
};

// The report text, one fact per line, each ending in a line feed: timestamp, operating
// system, application, the exception line and one "[bt]" line per frame. Writes into `text`
// without allocating.
void writeCrashText(const CrashFacts& facts, FixedText& text);

// The same facts as a size-prefixed "CRRM" CrashReportMessage.
std::vector<std::uint8_t> buildCrashMessage(const CrashFacts& facts);

}  // namespace velmora
