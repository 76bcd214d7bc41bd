#include "platform/stack_walk.h"

#include <ucontext.h>
#include <unwind.h>

namespace velmora {

namespace {

struct Walk {
    std::uint64_t faultInstruction = 0;
    std::uint64_t* out = nullptr;
    std::size_t capacity = 0;
    std::size_t count = 0;
    bool reachedFault = false;
    bool truncated = false;
};

_Unwind_Reason_Code visitFrame(_Unwind_Context* context, void* data) {
    auto* walk = static_cast<Walk*>(data);
    int beforeInstruction = 0;
    const std::uint64_t instruction = _Unwind_GetIPInfo(context, &beforeInstruction);
    // Frames up to the signal trampoline belong to the handler itself. The frame the signal
    // interrupted is the one the unwinder marks as "before the instruction": its address is
    // the interrupted instruction itself, not a return address.
    if (!walk->reachedFault) {
        if (beforeInstruction == 0 || instruction != walk->faultInstruction) {
            return _URC_NO_REASON;
        }
        walk->reachedFault = true;
    }
    // A return address of 0 marks the outermost frame.
    if (instruction == 0 && walk->count > 0) {
        return _URC_NORMAL_STOP;
    }
    if (walk->count == walk->capacity) {
        walk->truncated = true;
        return _URC_NORMAL_STOP;
    }
    walk->out[walk->count++] = instruction;
    return _URC_NO_REASON;
}

_Unwind_Reason_Code countFrame(_Unwind_Context* /*context*/, void* /*data*/) {
    return _URC_NO_REASON;
}

}  // namespace

void prepareStackWalk() {
    _Unwind_Backtrace(countFrame, nullptr);
}

std::uint64_t interruptedInstruction(const void* signalContext) {
    const auto* context = static_cast<const ucontext_t*>(signalContext);
#if defined(__x86_64__)
    return static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return static_cast<std::uint64_t>(context->uc_mcontext.pc);
#else
#error "interruptedInstruction: unsupported architecture"
#endif
}

StackWalkResult walkInterruptedStack(std::uint64_t faultInstruction, std::uint64_t* out,
                                     std::size_t capacity) {
    Walk walk;
    walk.faultInstruction = faultInstruction;
    walk.out = out;
    walk.capacity = capacity;
    _Unwind_Backtrace(visitFrame, &walk);
    StackWalkResult result;
    result.count = walk.count;
    if (walk.count == 0) {
        result.end = StackWalkEnd::kFirstStepFailed;
    } else if (walk.truncated) {
        result.end = StackWalkEnd::kTruncated;
    }
    return result;
}

}  // namespace velmora
