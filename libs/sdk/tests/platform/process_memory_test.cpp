/*
 * Tests the memory figures of this process: procStatusBytes parses one kB line of a /proc status
 * text into bytes, and getPeakMemoryUsage and getCurrentMemoryUsage are compared with the same
 * figures read through awk.
 */
#include "platform/process_memory.h"
#include "support/command_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(ProcessMemory, StatusLinesParseToBytes) {
    const std::string status =
        "Name:\ttest\nVmPeak:\t  300 kB\nVmHWM:\t    2048 kB\nVmRSS:\t    1024 kB\n"
        "VmRSSX:\t 9 kB\nBad:\t12 MB\nEmpty:\t\nNoUnit:\t5\nHuge:\t99999999999999999999 kB";
    struct Case {
        const char* key;
        uint64_t bytes;
    };
    // Only a whole key with a kB value counts: VmRSS gives 1024 × 1024 bytes despite VmRSSX, while
    // a missing key, an MB unit, no value, no unit, a number past 64 bits and the bare prefix Vm
    // all give 0.
    const Case cases[] = {
        {"VmRSS", 1024 * 1024}, {"VmHWM", 2048 * 1024}, {"VmPeak", 300 * 1024},
        {"VmSwap", 0},          {"Bad", 0},             {"Empty", 0},
        {"NoUnit", 0},          {"Huge", 0},            {"Vm", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(procStatusBytes(status, c.key), c.bytes) << c.key;
    }
    EXPECT_EQ(procStatusBytes("", "VmRSS"), 0u);
}

// Reads one figure of this process through awk, so the oracle is not our own parser.
uint64_t awkStatusBytes(const char* key) {
    std::string output = test::commandOutput("awk '$1 == \"" + std::string(key) +
                                             ":\" {print $2 * 1024}' /proc/" +
                                             std::to_string(getpid()) + "/status");
    // Empty output, when the key is absent, converts to 0.
    return std::strtoull(output.c_str(), nullptr, 10);
}

TEST(ProcessMemory, FiguresAgreeWithProcStatus) {
    // Touch some memory so both figures are clearly above zero.
    std::vector<char> ballast(32 << 20, 1);
    uint64_t peakBefore = getPeakMemoryUsage();
    uint64_t oraclePeak = awkStatusBytes("VmHWM");
    uint64_t peakAfter = getPeakMemoryUsage();
    EXPECT_GT(peakBefore, uint64_t{32} << 20);
    EXPECT_LE(peakBefore, oraclePeak);  // the peak only grows
    EXPECT_LE(oraclePeak, peakAfter);

    uint64_t current = getCurrentMemoryUsage();
    uint64_t oracleCurrent = awkStatusBytes("VmRSS");
    EXPECT_GT(current, uint64_t{32} << 20);
    // Allows 16 MiB of slack because the resident set is read after the peak and can grow between
    // the calls.
    EXPECT_LE(current, peakAfter + (uint64_t{16} << 20));
    uint64_t gap = current > oracleCurrent ? current - oracleCurrent : oracleCurrent - current;
    EXPECT_LT(gap, uint64_t{16} << 20) << current << " vs " << oracleCurrent;
    EXPECT_EQ(ballast[12345], 1);
}

}  // namespace
}  // namespace velmora
