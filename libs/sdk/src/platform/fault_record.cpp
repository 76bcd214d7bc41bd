/*
 * Maps a fatal signal and its si_code to the header's table of exception codes and parameters,
 * then clears the parameters of signals sent by a process.
 */
#include "platform/fault_record.h"

#include <csignal>

namespace velmora {

namespace {

std::uint32_t floatingPointCode(int signalCode) {
    switch (signalCode) {
        case FPE_INTDIV:
            return 0xC0000094;
        case FPE_INTOVF:
            return 0xC0000095;
        case FPE_FLTDIV:
            return 0xC000008E;
        case FPE_FLTOVF:
            return 0xC0000091;
        case FPE_FLTUND:
            return 0xC0000093;
        case FPE_FLTRES:
            return 0xC000008F;
        case FPE_FLTSUB:
            return 0xC000008C;
        default:
            // FPE_FLTINV and any unlisted si_code share this code.
            return 0xC0000090;
    }
}

}  // namespace

FaultRecord faultRecordOf(int signal, int signalCode, std::uint64_t faultAddress) {
    // Starts as code 0 with no parameters, so the cases that set only the code, SIGILL and SIGFPE,
    // keep zero parameters.
    FaultRecord record;
    const bool sentByProcess = signalCode <= 0;
    switch (signal) {
        case SIGSEGV:
            record = {0xC0000005, 2, faultAddress};
            break;
        case SIGBUS:
            // Only the alignment case drops the address; other SIGBUS codes keep faultAddress as
            // the second parameter.
            record = signalCode == BUS_ADRALN ? FaultRecord{0x80000002, 0, 0}
                                              : FaultRecord{0xC0000006, 2, faultAddress};
            break;
        case SIGILL:
            record.code = (signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG) ? 0xC0000096
                                                                                  : 0xC000001D;
            break;
        case SIGFPE:
            record.code = floatingPointCode(signalCode);
            break;
        case SIGTRAP:
            record = {0x80000003, 1, 0};
            break;
        default:
            record.code = 0xC0000005;
            break;
    }
    // For example, SIGSEGV from kill (si_code 0) gets 0xC0000005 with parameterCount 0 and address
    // 0, whatever faultAddress was.
    if (sentByProcess) {
        record.parameterCount = 0;
        record.accessedAddress = 0;
    }
    return record;
}

}  // namespace velmora
