// labels.h: label search and the Return of called levels, as the statement
// loop, the per-line driver and the executor use them.
#pragma once
#include "engine/context.h"

// Finds the label line ":name" in the script buffer and moves the next-line
// position to it: 1, or 0 with the error word set. The handler jumps pass
// noRewrite 1.
int FindScriptLabel(ScriptContext* ctx, const char* label, int32_t* nextPos, int32_t linePos, int32_t statementOffset,
                    HGLOBAL script, uint32_t bufferEnd, int noRewrite);
// Whether frame index is a function or Call frame whose value a Return has
// filled (the statement loop then keeps the statement's value).
int FrameReturnFilled(ScriptContext* ctx, int index);
// 1 when a ForEach loop is open at the current level of user-defined
// function calls (a Goto there is refused), else 0.
int IsGotoInForEach(ScriptContext* ctx);
