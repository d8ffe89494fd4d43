// statement_loop.h: running a loaded script buffer line by line: reading
// each line back through the scrambling, collecting #DefineFunction and
// #DefineSubroutine bodies, skipping blank lines, comments and labels,
// substituting %variables% and handing each line to the per-line driver
// (DriveLine).
#pragma once
#include "engine/context.h"

// Runs the scrambled buffer from *position (usually 0) to its end. result
// receives what a Return fills. Answers 1 when the text ended normally, 0
// when the run stopped (an error that ends it, a cancel, Exit or Return);
// leaves the final error word and the answer in the context (lastRunError,
// lastRunResult).
int RunStatementLoop(ScriptContext* ctx, resultants* result, HGLOBAL script, uint32_t length, int32_t* lineStart,
                     int32_t* position);
// The same from position pos, with the length found from the text itself.
int RunStatementLoop(ScriptContext* ctx, HGLOBAL script, int32_t pos, resultants* result);

// Reads the next line (at most 2048 characters, leading blanks and TABs
// skipped) from *position into line (size 2050). Answers 1 when a line was
// read (possibly empty), 0 at the end of the text. An over-long line is cut
// and leaves 3722 in pendingLineError.
int ReadScriptLine(ScriptContext* ctx, char* line, int size, HGLOBAL script, int32_t* lineStart, int32_t* position,
                   uint32_t length);
// The same on bytes the caller holds locked (size of them), for a reader of
// many lines that locks the buffer once.
int ReadLockedScriptLine(ScriptContext* ctx, const uint8_t* buf, SIZE_T size, char* line, int lineSize,
                         int32_t* lineStart, int32_t* position, uint32_t length);

// The key offset of positions in the buffer now running: the body start of
// the running function when positions are relative to its body, else 0.
uint32_t ScriptKeyOffset(ScriptContext* ctx);
// The same, the main script's answer without a call (every line asks).
inline uint32_t RunningKeyOffset(ScriptContext* ctx) {
    return ctx->udf.runningFunction < 0 || !ctx->udf.bodyFlag ? 0 : ScriptKeyOffset(ctx);
}
