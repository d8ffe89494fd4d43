// call_level.h: what a called level (a user-defined function or a Call of a
// script file) keeps of its caller and puts back on return: the line and
// token position, the structure depth, the script file name, the handler
// modes, trace and single-step state. Nested levels share only variables
// and functions. (The level's own frame is pushed by structure_stack.h.)
#pragma once
#include "engine/call_pool.h"
#include "engine/context.h"
#include "engine/udf.h"

#include <emmintrin.h>
#include <string.h>

// Texts in fixed arrays of a multiple of four bytes (the file names that
// every call keeps and compares), taken sixteen bytes at a time and the
// rest four at a time: a block is read only while no earlier byte ended the
// text, so no read leaves the array. The same answers and bytes as QStrEq
// and QStrCopyN.
inline bool WordHasZero(uint32_t w) { return ((w - 0x01010101u) & ~w & 0x80808080u) != 0; }
inline int ZeroBytes16(__m128i x) { return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())); }
template <size_t N> inline bool FixedTextEq(const char (&a)[N], const char (&b)[N]) {
    static_assert(N % 4 == 0, "whole words");
    size_t i = 0;
    for (; i + 16 <= N; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        int differ = _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) ^ 0xFFFF;
        int stop = differ | ZeroBytes16(x);
        // The first byte that differs or ends a decides.
        if (stop) return !((differ >> __builtin_ctz(unsigned(stop))) & 1);
    }
    for (; i < N; i += 4) {
        uint32_t x, y;
        memcpy(&x, a + i, 4);
        memcpy(&y, b + i, 4);
        if (x != y) {
            for (size_t k = i; k < i + 4; ++k) {
                if (a[k] != b[k]) return false;
                if (!a[k]) return true;
            }
        }
        if (WordHasZero(x)) return true;
    }
    return true;
}
template <size_t N> inline void FixedTextCopy(char (&to)[N], const char (&from)[N]) {
    static_assert(N % 4 == 0, "whole words");
    size_t i = 0;
    for (; i + 16 <= N; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        if (int zero = ZeroBytes16(x)) {
            // The block's bytes up to the end, the rest as they were, in one
            // store: a later read of the block then takes it from the store
            // at once (bytes stored one by one would keep it waiting).
            int upTo = __builtin_ctz(unsigned(zero)) + 1;
            __m128i place = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            __m128i mine = _mm_cmpgt_epi8(_mm_set1_epi8(char(upTo)), place);
            __m128i* at = reinterpret_cast<__m128i*>(to + i);
            __m128i was = _mm_loadu_si128(at);
            _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(mine, x), _mm_andnot_si128(mine, was)));
            return;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), x);
    }
    for (; i < N; i += 4) {
        uint32_t x;
        memcpy(&x, from + i, 4);
        if (WordHasZero(x)) {
            for (size_t k = i; k < i + 4; ++k)
                if (!(to[k] = from[k])) return;
        }
        memcpy(to + i, &x, 4);
    }
    to[N - 1] = 0;
}

// The caller's state. Large (file names, the last traced line), so it lives
// on the heap, not on the native stack of the recursion.
struct CallLevelSave {
    ScriptContext* owner;   // whose spare records it goes back to
    // Where the caller's statement stands.
    char*    linePointer;
    char*    readPos;
    char*    tokenStart;
    uint32_t tokenFlags;
    int32_t  evaluatorOuter;
    int32_t  statementPos;
    HGLOBAL  statementBuffer;
    int32_t  depth;
    uint8_t  nestingFlag;
    int32_t  mainPendingAssign;
    int32_t  callerPendingAssign;   // of the running function's descriptor
    // What the line that runs tells the reports.
    int32_t  lineStart;
    HGLOBAL  runningScript;
    int16_t  lineFunction;
    int16_t  runningFunction;
    int32_t  statementKind;
    char     scriptFile[260];
    // Reset for the called level.
    int32_t  bodyFlag;
    int32_t  cancelHandlerMode;
    int32_t  errorHandlerMode;
    char     cancelHandler[31];
    char     errorHandler[31];
    int32_t  singleLineIf;
    int32_t  traceMode;
    int32_t  callerTraceMode;
    int32_t  debugStep;
    char     traceFile[260];
    char     traceLastLine[TEXTBUF];
    // The called file of a Call (kept here, not on the native stack).
    char     calledPath[MAX_PATH];
};

// A fresh save record with the caller's state in it, or null when memory
// cannot be had.
CallLevelSave* CallLevelBegin(ScriptContext* ctx);
// Resets what the called level must not inherit (handlers, trace,
// single-step, the single-line If) and sets the body flag.
inline void CallLevelReset(ScriptContext* ctx, int bodyFlag) {
    ctx->udf.bodyFlag = bodyFlag;
    ctx->err.cancelHandlerMode = -1;
    ctx->err.errorHandlerMode = 0;
    ctx->err.cancelHandler[0] = 0;
    ctx->err.errorHandler[0] = 0;
    ctx->run.singleLineIf = -1;
    ctx->run.callerTraceMode = ctx->trace.mode;
    ctx->trace.mode = 0;
    ctx->run.debugStep = 0;
    ctx->trace.lastLine[0] = 0;
}
// Puts back the statement position, depth, nesting flag, handlers and trace
// state (the script file name and line texts are put back separately, after
// the outcome of the level has been looked at).
void CallLevelRestoreState(ScriptContext* ctx, const CallLevelSave* s);
// Puts back the script file name, line start, running script and line function.
inline void CallLevelRestoreLine(ScriptContext* ctx, const CallLevelSave* s) {
    FixedTextCopy(ctx->udf.scriptFile, s->scriptFile);
    ctx->run.lineStart = s->lineStart;
    ctx->run.runningScript = s->runningScript;
    ctx->run.lineFunction = s->lineFunction;
}
// Last: puts back the running function (with its pending assignment) and
// the statement kind.
inline void CallLevelRestoreFunction(ScriptContext* ctx, const CallLevelSave* s) {
    // The caller's pending assignment belongs to the caller's function,
    // which a recursive call has been running too.
    ctx->udf.runningFunction = s->runningFunction;
    UdfDescriptor* d = UdfAt(ctx, ctx->udf.runningFunction);
    if (d) d->pendingAssign = s->callerPendingAssign;
    ctx->run.statementKind = s->statementKind;
}
inline void CallLevelEnd(CallLevelSave* s) {
    if (s) GiveBackCallRecord(s->owner, s, sizeof(CallLevelSave));
}

// The host hook for entering and leaving script files (-5) and Calls (-4),
// made with the current directory and the error word kept.
void CallHostHook(ScriptContext* ctx, int id, const char* s1, const char* s2, const char* s3);

// Releases a level's result that no Return filled and makes it the integer
// 0; an array that nobody holds goes with it.
void ResetLevelResult(ScriptContext* ctx, resultants* r);
