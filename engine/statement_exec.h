// statement_exec.h: the statement executor (ExecuteStatement), which runs
// one statement of a script line for the per-line driver (DriveLine), and
// its small value helper.
#pragma once
#include "engine/context.h"
#include "engine/structure_stack.h"

// Runs the statement that starts at statementOffset of the line. nextPos is
// the statement loop's read position, which jumps and loops move; noRewrite
// forbids rewriting a goto in the buffer. Answers 1 go on, 0 error (or the
// run is to end, as after Exit), -1 a Return left the current level. The
// statement's value is left in result. hint: as for DriveLine.
struct LineCacheHint;
int ExecuteStatement(ScriptContext* ctx, resultants* result, char* line, int32_t statementOffset, int32_t* nextPos,
                     int32_t linePos, HGLOBAL script, uint32_t bufferEnd, int noRewrite,
                     LineCacheHint* hint = nullptr);

// Drives a line by a plan that a reader kept for it (line_cache.h), as
// DriveLine would drive it; the caller has checked that the line's text is
// the planned one, and that no trace, debugger, line hook or pending error
// is on. -2: the plan no longer holds or declined, nothing changed (the
// line is then driven by DriveLine); a plan that no longer holds because
// the functions changed is let go.
struct LinePlan;
struct LineCacheHint;
int DrivePlannedLine(ScriptContext* ctx, resultants* result, char* line, LineCacheHint* hint, LinePlan* plan,
                     int32_t* nextPos, int32_t linePos, HGLOBAL script, uint32_t bufferEnd);

// Puts a heap copy of text into value as an ANSI string: 1, or 0 when the
// heap is exhausted.
int StoreStringValue(ScriptContext* ctx, ValueCore* value, const char* text);


// Releases the temporary collection variable of a ForEach loop: when index
// is an entry of the current table marked as one, its value goes, the entry
// is cleared and, when it was the last entry, the table shrinks by one.
void DropTempColVar(ScriptContext* ctx, int index);
