// statement_exec.h: the statement executor, which runs one statement of a
// script line, and its small value helper.
#pragma once
#include "engine/context.h"

// Runs the statement that starts at statementOffset of the line. nextPos is
// the statement loop's read position, which jumps and loops move; noRewrite
// forbids rewriting a goto in the buffer. Answers 1 go on, 0 error (or the
// run is to end, as after Exit), -1 a Return left the current level. The
// statement's value is left in result.
int ExecuteStatement(ScriptContext* ctx, resultants* result, char* line, int32_t statementOffset, int32_t* nextPos,
                     int32_t linePos, HGLOBAL script, uint32_t bufferEnd, int noRewrite);

// Puts a heap copy of text into value as an ANSI string: 1, or 0 when the
// heap is exhausted.
int StoreStringValue(ScriptContext* ctx, ValueCore* value, const char* text);

// The skipping state of the innermost structure (the state in which the
// next statement runs), 0 when there is none.
inline int32_t EnclosingSkip(ScriptContext* ctx) {
    int d = ctx->run.depth;
    if (d <= 0 || d > MAX_FRAMES + 1) return 0;
    return ctx->run.stack[d - 1].skip;
}
