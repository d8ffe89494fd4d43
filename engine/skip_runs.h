// skip_runs.h: runs of lines passed in one step while a branch is skipped.
// Lines of a branch that is not taken, of a Case that does not match or
// after a Break do nothing but keep the structure stack right; a run of
// such lines that the statement loop has passed before, from the same
// state, is passed again by one compare of its bytes and a copy of the
// state the last of them left, instead of line by line. A run is recorded
// while its lines run one by one (by their plans, in the planned lane of
// the statement loop), line after line while each did nothing but be
// skipped (the first of them may also be a Break, Continue or Else that
// runs, which only sets the state the next lines are skipped in); a Case line with an integer literal is part of a run when it is
// compared (the run then holds for the same Switch value only). The runs
// belong to the context (a block linked from its call pools).
#pragma once
#include "engine/context.h"
#include "engine/keywords.h"
#include "engine/line_cache.h"

struct ReadCacheEntry;

// Whether a line that runs (not skipped) may begin a run: a bare Break,
// Continue or Else, which only set the skipping state of the lines after it.
inline bool SkipRunMayOpen(const LinePlan& plan) {
    return !plan.assignment && plan.bare && (plan.keyword == KW_BREAK || plan.keyword == KW_ELSE || plan.keyword == KW_CONTINUE);
}

// Drives the line just read (its read-cache entry, read at readFrom) in a
// skipping state, or one that may open a run (SkipRunMayOpen), for the
// planned lane (whose conditions are met): passes the run that begins there
// when one is known and still holds (the read position, the line buffer
// and every state moved to the run's end), else drives the line by its plan
// (DrivePlannedLine) and records it into the run under way. Answers as
// DrivePlannedLine does (-2: nothing was done); clean: the line (or the
// run) ended as EndCleanLine ends a line.
int DriveSkippedLines(ScriptContext* ctx, resultants* result, char* line, ReadCacheEntry* entry, int32_t* position,
                      int32_t* lineStart, HGLOBAL script, uint32_t length, int32_t readFrom, bool& clean);

// In a skipping state, after a line the planned lane ran and counted,
// passes the run that begins at from (the read position) when one is known
// and holds, as DriveSkippedLines would pass it for the next line (whose
// entry need not be read for that): the run's guess of the entry of the
// line after it (for HeldGuessedEntry), with the line buffer, the positions
// and every state moved to the run's end; else null, nothing changed but a
// run that no longer goes on there let go (as DriveSkippedLines lets it
// go). The caller has checked the lane's guards (LaneGuardsClear).
ReadCacheEntry** PassSkippedRun(ScriptContext* ctx, resultants* result, char* line, int32_t* position,
                                int32_t* lineStart, HGLOBAL script, uint32_t length, uint32_t from);

// Frees the runs of a context.
void FreeSkipRuns(ScriptContext* ctx);
