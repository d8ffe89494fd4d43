// guard.cpp: vectored exception handler with a per-thread jump target.
#include "engine/guard.h"
#include "engine/thread_slot.h"
#include <setjmp.h>

namespace {

// One record per running GuardedCall, kept on that call's stack. The records chain through outer,
// so a fault ends the innermost guarded call of its own thread and leaves the enclosing ones
// running.
struct GuardFrame {
    jmp_buf     target;
    GuardFrame* outer;
    DWORD       code;
};

ThreadSlot<GuardFrame> g_guard;
inline GuardFrame*& Innermost() { return g_guard.get(); }
PVOID g_handler = nullptr;

bool IsFault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_GUARD_PAGE:
    case EXCEPTION_INVALID_HANDLE:   // a DLL callback whose record is gone
        return true;
    default:
        return false;
    }
}

LONG CALLBACK GuardHandler(EXCEPTION_POINTERS* info) {
    GuardFrame* g = Innermost();
    DWORD code = info->ExceptionRecord->ExceptionCode;
    // Other codes, and threads with no guard set, pass on to the next handler untouched.
    if (!g || !IsFault(code)) return EXCEPTION_CONTINUE_SEARCH;
    g->code = code;
    longjmp(g->target, 1);
}

}  // namespace

DWORD GuardedCall(GuardedFn fn, void* arg) {
    if (!g_handler) g_handler = AddVectoredExceptionHandler(1, GuardHandler);
    GuardFrame frame;
    GuardFrame*& innermost = Innermost();
    frame.outer = innermost;
    frame.code = 0;
    innermost = &frame;
    // A fault makes setjmp return a second time, with 1, so fn is not run again. An access
    // violation thus comes back as 0xC0000005, a normal return as 0.
    if (setjmp(frame.target) == 0) fn(arg);
    // Both ways arrive here, so the outer guard is back in force after a fault too.
    Innermost() = frame.outer;
    return frame.code;
}
