/*
 * Checks faultRecordOf against a table of signal and signal-code pairs, each given the fault
 * address 16: the exception code it picks, how many parameters it reports and the accessed address
 * it records.
 */
#include "platform/fault_record.h"

#include <gtest/gtest.h>

#include <csignal>

namespace velmora {
namespace {

TEST(FaultRecord, SignalsMapToExceptionCodes) {
    struct Case {
        int signal;
        int code;
        std::uint32_t exceptionCode;
        int parameters;
        std::uint64_t accessed;
    };
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0xC0000005, 2, 16},
        {SIGSEGV, SEGV_ACCERR, 0xC0000005, 2, 16},
        {SIGBUS, BUS_ADRERR, 0xC0000006, 2, 16},
        {SIGBUS, BUS_ADRALN, 0x80000002, 0, 0},
        {SIGILL, ILL_ILLOPC, 0xC000001D, 0, 0},
        {SIGILL, ILL_PRVOPC, 0xC0000096, 0, 0},
        {SIGFPE, FPE_INTDIV, 0xC0000094, 0, 0},
        {SIGFPE, FPE_INTOVF, 0xC0000095, 0, 0},
        {SIGFPE, FPE_FLTDIV, 0xC000008E, 0, 0},
        {SIGFPE, FPE_FLTINV, 0xC0000090, 0, 0},
        {SIGTRAP, TRAP_BRKPT, 0x80000003, 1, 0},
        // Sent by a process: no address was touched.
        {SIGSEGV, SI_USER, 0xC0000005, 0, 0},
        {SIGTRAP, SI_TKILL, 0x80000003, 0, 0},
    };
    for (const Case& c : cases) {
        // In this table, segmentation faults and the bus address error report two parameters and
        // record the given address 16; a breakpoint trap reports one parameter but no address; the
        // remaining cases, including signals sent by a process, report none.
        const FaultRecord record = faultRecordOf(c.signal, c.code, 16);
        EXPECT_EQ(record.code, c.exceptionCode) << c.signal << "/" << c.code;
        EXPECT_EQ(record.parameterCount, c.parameters) << c.signal << "/" << c.code;
        EXPECT_EQ(record.accessedAddress, c.accessed) << c.signal << "/" << c.code;
    }
}

}  // namespace
}  // namespace velmora
