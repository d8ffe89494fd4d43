// statement_exec.h: the statement executor (ExecuteStatement), which runs
// one statement of a script line for the per-line driver (DriveLine), and
// its small value helper.
#pragma once
#include "engine/context.h"
#include "engine/structure_stack.h"
#include "engine/read_cache.h"
#include "engine/script_hold.h"
#include "engine/statement_loop.h"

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

// Whether the statement loop may run the line of entry by its plan without
// its general checks: the plan is ready, nothing in the line can run
// outside code, there is no "%" in it, and nothing is pending, open or
// watching. (The loop has asked once whether the stack has room.)
// LaneGuardsClear is its part that asks the context alone.
inline bool LaneGuardsClear(const ScriptContext* ctx) {
    return !ctx->run.pendingLineError && !ctx->udf.definitionOpen && !(ctx->host.hostHooks & 2) &&
           !ctx->run.debugStep && !ctx->trace.mode && !ctx->settings.debugOutputLines;
}
// PlanFitsLane is its part that asks the entry alone.
inline bool PlanFitsLane(const ReadCacheEntry* e) {
    return e->plan.state == PLAN_READY && (e->callOut == 0 || e->plan.staysInside) && !(e->classes & BC_PERCENT);
}
inline bool PlannedLaneTakes(ScriptContext* ctx, const ReadCacheEntry* e) {
    return PlanFitsLane(e) && LaneGuardsClear(ctx);
}

// The read-cache entry of the line at from of the held script (length
// bytes of text), as the statement loop's read would find it, or null.
inline ReadCacheEntry* HeldLineEntry(ScriptContext* ctx, HGLOBAL script, uint32_t length, uint32_t from) {
    if (ctx->run.heldScript != script || !ctx->run.heldBytes) return nullptr;
    return ReadCacheFind(ctx, script, ctx->run.heldBytes, ctx->run.heldSize, HeldTextLength(ctx, length), from,
                         RunningKeyOffset(ctx));
}

// HeldLineEntry, which becomes the guess (out of line: the lane's guesses
// mostly hold, and the check of one is a few loads where it is asked).
ReadCacheEntry* HeldEntryForGuess(ScriptContext* ctx, ReadCacheEntry*& guess, HGLOBAL script, uint32_t length,
                                  uint32_t from);

// The same by a guess of it: the guess when that still holds (the entry is
// of that place and was found unchanged under this hold), else the
// look-up, which becomes the guess.
__attribute__((always_inline)) inline ReadCacheEntry* HeldGuessedEntry(ScriptContext* ctx, ReadCacheEntry*& guess,
                                                                      HGLOBAL script, uint32_t length, uint32_t from) {
    ReadCacheEntry* e = guess;
    if (e && e->pos == from && e->script == script && e->seen == ctx->run.holdSerial && e->rawLength &&
        ctx->run.heldScript == script && ctx->run.heldBytes && e->key == RunningKeyOffset(ctx) &&
        from + e->rawLength <= HeldTextLength(ctx, length) + 1)
        return e;
    return HeldEntryForGuess(ctx, guess, script, length, from);
}

// The line read after prev's, at from, by prev's guess.
inline ReadCacheEntry* HeldNextEntry(ScriptContext* ctx, ReadCacheEntry* prev, HGLOBAL script, uint32_t length,
                                     uint32_t from) {
    return HeldGuessedEntry(ctx, prev->next, script, length, from);
}

// Lines that could run no outside code between two looks at the clock for
// the message dispatch.
const uint32_t kQuietLinesPerClockLook = 8;

// The lane: runs the line the loop has read (entry, which PlannedLaneTakes),
// and after it every next line the lane takes, by their plans, as the
// statement loop would run them, for as long as each ends cleanly and the
// loop would do nothing between them but count it. On return, line, entry,
// classes, readFrom, *lineStart and *position describe the last line read,
// as the loop's own read leaves them. Answers -2 when that line is to be
// run by the loop's general way (nothing of it has run), else what
// DrivePlannedLine answers for the last line run; the loop then does what
// it does after a line.
int RunPlannedLane(ScriptContext* ctx, resultants* result, char* line, ReadCacheEntry*& entry, uint8_t& classes,
                   int32_t& readFrom, int32_t* lineStart, int32_t* position, HGLOBAL script, uint32_t length);

// Puts a heap copy of text into value as an ANSI string: 1, or 0 when the
// heap is exhausted.
int StoreStringValue(ScriptContext* ctx, ValueCore* value, const char* text);


// Releases the temporary collection variable of a ForEach loop: when index
// is an entry of the current table marked as one, its value goes, the entry
// is cleared and, when it was the last entry, the table shrinks by one.
void DropTempColVar(ScriptContext* ctx, int index);
