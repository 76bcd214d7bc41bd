#pragma once
#include <cstddef>
#include <cstdint>

namespace velmora {

// The back trace of code interrupted by a signal, for the crash handler. The walk follows the
// unwind tables (so it works without frame pointers), passes through the signal frame and
// starts at the interrupted instruction. It allocates nothing and takes no lock that the
// interrupted thread could hold.

enum class StackWalkEnd {
    kComplete,         // the outermost frame was reached
    kFirstStepFailed,  // not even the interrupted frame could be found
    kTruncated,        // the output was full
};

struct StackWalkResult {
    std::size_t count = 0;
    StackWalkEnd end = StackWalkEnd::kComplete;
};

// Loads what the unwinder loads lazily, so that the first walk inside a signal handler does
// not. Call once outside any signal handler.
void prepareStackWalk();

// The instruction address stored in a signal handler's context (its third argument).
std::uint64_t interruptedInstruction(const void* signalContext);

// Writes the instruction addresses of the interrupted code's frames into `out`, innermost
// first, starting with `faultInstruction` (see interruptedInstruction). Call it from the
// signal handler whose context that is: the walk starts on the handler's own stack.
StackWalkResult walkInterruptedStack(std::uint64_t faultInstruction, std::uint64_t* out,
                                     std::size_t capacity);

}  // namespace velmora
