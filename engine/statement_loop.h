// statement_loop.h: running a loaded script buffer line by line.
#pragma once
#include "engine/context.h"

// Runs the scrambled buffer from position pos; leaves the final error word
// and the result in the context (lastRunError, lastRunResult).
int RunStatementLoop(ScriptContext* ctx, HGLOBAL script, int32_t pos, resultants* result);
// Reads the line that starts at pos (unscrambled, at most 2048 characters)
// into out; answers the position of the next line, or -1 at the end.
int32_t ReadScriptLine(ScriptContext* ctx, const uint8_t* buf, int32_t pos, uint32_t base, char* out);
