// native_call.h: one call of a native function with a list of 32-bit words
// on the stack, the stack pointer before and after it remembered, under the
// processor's exception guard.
#pragma once
#include <windows.h>
#include <stdint.h>

#define NATIVE_MAX_WORDS 40

struct NativeCall {
    void*    entry;
    uint32_t words[NATIVE_MAX_WORDS];  // words[0] lies lowest (the first argument)
    int32_t  wordCount;
    int32_t  returnsDouble;
    // Filled by the call:
    uint32_t spBefore, spAfter;
    uint32_t eax, edx;
    double   dbl;
    DWORD    lastError;
    DWORD    exception;                // 0, or the code of the fault that ended it
};

// Runs the call; the stack pointer is always put back.
void NativeCallRun(NativeCall& call);
