// merged_to.h: the line that a loop's closing line runs at once with it
// (merged): the count of it as a quiet line, and the To line of a For
// loop's Next once its entry is found. Inline, as the planned lane runs
// them every round of such a loop.
#pragma once
#include "engine/compiled_expr.h"
#include "engine/context.h"
#include "engine/line_cache.h"
#include "engine/pump.h"
#include "engine/read_cache.h"
#include "engine/statement_exec.h"
#include "engine/statement_forms.h"
#include "engine/structure_stack.h"
#include "engine/values.h"

#include <string.h>

// Counts the merged line as the loop counts a quiet line; false (nothing
// counted) when the look at the clock then due would find a dispatch due,
// which must come before that line.
inline bool CountMergedLine(ScriptContext* ctx) {
    uint32_t quiet = ctx->run.quietLines + 1;
    if (quiet >= kQuietLinesPerClockLook) {
        if (LinePumpWouldBeDue(ctx)) return false;
        quiet = 0;
    }
    ctx->run.quietLines = quiet;
    return true;
}

// The To line of the For frame f, whose entry e (read at from) LineToMerge
// found: ForTest's all-integer test, made before anything is changed, then
// the line itself, the loop going on at the line after it (*nextPos).
// False, nothing changed, when the test is not that or does not pass.
inline bool MergeToLine(ScriptContext* ctx, StructureFrame* f, ReadCacheEntry* e, uint32_t from, int32_t* nextPos) {
    RunState& run = ctx->run;
    const LinePlan& plan = e->plan;
    int index = uint16_t(f->loopVariable);
    if (index <= 0 || index >= ctx->vars.count) return false;
    ValueCore& var = ctx->host.varTable[index].value;
    if (var.type != VT_Q_INT || var.text || var.wide) return false;
    int32_t limit;
    if (PendingMathError || !RunCompiledLimit(ctx, plan.condition, &limit)) return false;
    int32_t next = int32_t(uint32_t(var.ival) + 1u);
    if (limit < next) return false;
    if (!CountMergedLine(ctx)) return false;
    // The To line.
    LineCacheNotePlanned(ctx);
    memset(&var.variant, 0, sizeof var.variant);
    var.variant.vt = VT_EMPTY;
    var.ival = next;
    var.fval = 0.0;
    run.singleLineIf = -1;
    run.statementOutcome = 1;
    f->skip = SKIP_NONE;
    *nextPos = int32_t(from + e->advance);
    return true;
}
