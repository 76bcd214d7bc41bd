#pragma once
#include <cstdint>

namespace velmora {

// A fatal signal described the way the crash report describes faults: an exception code of the
// Windows family (the codes the service's crash reports have always carried) and the
// parameters of its exception record. The mapping:
//
//   signal (si_code)                      code        parameters
//   SIGSEGV                               0xC0000005  2, the second is the accessed address
//   SIGBUS (BUS_ADRALN)                   0x80000002  0
//   SIGBUS (other)                        0xC0000006  2, the second is the accessed address
//   SIGILL (ILL_PRVOPC, ILL_PRVREG)       0xC0000096  0
//   SIGILL (other)                        0xC000001D  0
//   SIGFPE (FPE_INTDIV)                   0xC0000094  0
//   SIGFPE (FPE_INTOVF)                   0xC0000095  0
//   SIGFPE (FPE_FLTDIV)                   0xC000008E  0
//   SIGFPE (FPE_FLTOVF)                   0xC0000091  0
//   SIGFPE (FPE_FLTUND)                   0xC0000093  0
//   SIGFPE (FPE_FLTRES)                   0xC000008F  0
//   SIGFPE (FPE_FLTSUB)                   0xC000008C  0
//   SIGFPE (FPE_FLTINV, other)            0xC0000090  0
//   SIGTRAP                               0x80000003  1 (always 0)
//   any other signal                      0xC0000005  0
//
// A signal sent by a process (si_code <= 0: kill, tgkill, sigqueue) touched no address, so it
// has no parameters whatever its number.
struct FaultRecord {
    std::uint32_t code = 0;
    int parameterCount = 0;
    // The second parameter when parameterCount >= 2, else 0.
    std::uint64_t accessedAddress = 0;
};

FaultRecord faultRecordOf(int signal, int signalCode, std::uint64_t faultAddress);

}  // namespace velmora
