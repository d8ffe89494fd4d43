// statement_loop.cpp: the statement loop. There is no syntax tree: each line
// is decoded from the scrambled buffer when it is reached, and the executor
// moves the read position itself for loops, branches and jumps.
#include "engine/statement_loop.h"
#include "engine/array_store.h"
#include "engine/call_pool.h"
#include "engine/error_dialog.h"
#include "engine/errors.h"
#include "engine/evaluator.h"
#include "engine/labels.h"
#include "engine/line_cache.h"
#include "engine/line_values.h"
#include "engine/messages.h"
#include "engine/pump.h"
#include "engine/read_cache.h"
#include "engine/script_hold.h"
#include "engine/script_text.h"
#include "engine/statement_driver.h"
#include "engine/structure_stack.h"
#include "engine/statement_exec.h"
#include "engine/substitution.h"
#include "engine/trace.h"
#include "engine/udf.h"
#include "engine/values.h"
#include "extend/extend_services.h"

#include <stdio.h>
#include <string.h>

namespace {

struct Directive {
    const char* text;
    size_t      length;
};
const Directive kDefineFunction = {"#DefineFunction", 15};
const Directive kDefineSubroutine = {"#DefineSubroutine", 17};
const Directive kEndFunction = {"#EndFunction", 12};
const Directive kEndSubroutine = {"#EndSubroutine", 14};

bool Begins(const char* line, const Directive& d) { return _strnicmp(line, d.text, d.length) == 0; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// An error of the loop itself: the line as text, the error under its number.
// The report locates the line that caused it, not the last line that ran.
void LoopErrorBox(ScriptContext* ctx, const char* line, HGLOBAL script, int32_t lineStart) {
    ctx->run.lineStart = lineStart;
    ctx->run.runningScript = script;
    ctx->run.lineFunction = ctx->udf.runningFunction;
    lstrcpynA(ctx->text.boxText, line, TEXTBUF);
    ShowErrorDialog(ctx, nullptr, 1, ctx->err.error, 13);
}

// Releases the value of one statement; an array that nothing else holds goes
// with it. The record is left holding the integer 0, so that no later
// release can reach an array that a variable still holds.
void ReleaseStatementValue(ScriptContext* ctx, resultants* r) {
    if ((r->type & VT_Q_ARRAY) && r->text && ArrayIsTemporary(r)) ReleaseMyArray(ctx, &r->text, 0);
    ReleaseToZero(ctx, r);
}

// The per-line host hook: "2" for the main script, "3" inside a function.
// Kept out of line: its buffers then use the stack only while it runs, not
// in every level of a recursion of functions.
__attribute__((noinline)) void LineHook(ScriptContext* ctx, HGLOBAL script, int32_t lineStart) {
    char dir[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(MAX_PATH, dir);
    char handle[16], position[16], assigned[16], skip[16];
    snprintf(handle, sizeof handle, "%ld", long(uintptr_t(script)));
    snprintf(position, sizeof position, "%ld", long(lineStart + int32_t(ScriptKeyOffset(ctx))));
    snprintf(assigned, sizeof assigned, "%d", int(ctx->vars.frames[ctx->vars.frameId % VARFRAME_SLOTS].lastAssigned));
    snprintf(skip, sizeof skip, "%ld", long(EnclosingSkip(ctx)));
    ErrorWordKeeper keep(ctx, ErrorKeep::UnlessStop);
    ExtenderCall(ctx, -1, nullptr, ctx->udf.callDepth ? "3" : "2", handle, position, assigned, skip, nullptr, 0);
    if (n && n < MAX_PATH) SetCurrentDirectoryA(dir);
    keep.Restore();
}

// Stores the body of the definition that the end directive at lineStart
// closes: a copy of the still scrambled bytes with a scrambled zero after
// them.
bool StoreBody(ScriptContext* ctx, HGLOBAL script, int32_t lineStart) {
    UdfDescriptor* d = UdfAt(ctx, ctx->udf.functionCount);
    if (!d) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_UDF_STRUCTURE);
        return false;
    }
    uint32_t start = d->bodyStart;
    uint32_t length = uint32_t(lineStart) > start ? uint32_t(lineStart) - start : 0;
    // Fixed memory: its handle is its address and its size is known, so a
    // call holds the body without a lock (script_hold.cpp).
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, SIZE_T(length) + 1);
    uint8_t* body = block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
    const uint8_t* buf = body ? static_cast<const uint8_t*>(GlobalLock(script)) : nullptr;
    if (!buf) {
        if (body) GlobalUnlock(block);
        if (block) GlobalFree(block);
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_UDF_STRUCTURE);
        return false;
    }
    memcpy(body, buf + start, length);
    body[length] = ScrambleByte(0, start + length);
    GlobalUnlock(script);
    GlobalUnlock(block);
    d->body = block;
    d->bodyLength = length;
    ++ctx->udf.functionCount;
    return true;
}

enum LineOutcome { LINE_NEXT, LINE_STOP, LINE_STOP_DEFINITION };

// A #Define or #End directive line; any other line answers false in handled.
LineOutcome HandleDirective(ScriptContext* ctx, const char* line, HGLOBAL script, int32_t lineStart, int32_t position,
                      bool& handled) {
    handled = true;
    bool defineFunction = Begins(line, kDefineFunction);
    bool defineSubroutine = !defineFunction && Begins(line, kDefineSubroutine);
    if (defineFunction || defineSubroutine) {
        if (ctx->udf.definitionOpen) {
            SetError(ctx, defineSubroutine ? MSG_CANNOT_HAVE_NESTED_DEFINESUBROUTINE : MSG_CANNOT_HAVE_NESTED_DEFINEFUNCTION);
            return LINE_STOP_DEFINITION;
        }
        int index = ctx->udf.functionCount;
        if (index >= MAX_UDF) {
            SetError(ctx, MSG_MAXIMUM_NUMBER_OF_USER_DEFINED_FUNCTIONS);
            return LINE_STOP_DEFINITION;
        }
        if (!UdfSlotAlloc(ctx, index)) {
            if (!HasError(ctx)) SetError(ctx, MSG_UNABLE_TO_ALLOCATE_UDF_STRUCTURE);
            return LINE_STOP_DEFINITION;
        }
        UdfDescriptor* d = UdfAt(ctx, index);
        const Directive& dir = defineSubroutine ? kDefineSubroutine : kDefineFunction;
        if (!d || !ParseUdfHeader(ctx, line + dir.length, d)) {
            if (!HasError(ctx)) SetError(ctx, defineSubroutine ? MSG_SYNTAX_ERROR_IN_DEFINESUBROUTINE_STATEMENT : MSG_SYNTAX_ERROR_IN_DEFINEFUNCTION_STATEMENT);
            return LINE_STOP_DEFINITION;
        }
        if (!ctx->udf.definitionSkipped) {
            lstrcpynA(d->sourceFile, ctx->udf.scriptFile, sizeof d->sourceFile);
            d->bodyStart = uint32_t(position);
            d->pendingAssign = -1;
            d->subroutine = defineSubroutine ? 1 : 0;
        }
        ctx->udf.definitionOpen = 1;
        return LINE_NEXT;
    }
    bool endFunction = Begins(line, kEndFunction);
    bool endSubroutine = !endFunction && Begins(line, kEndSubroutine);
    if (endFunction || endSubroutine) {
        if (!ctx->udf.definitionOpen) {
            SetError(ctx, endSubroutine ? MSG_ENDSUBROUTINE_WITH_NO_MATCHING : MSG_ENDFUNCTION_WITH_NO_MATCHING_DEFINEFUNCTION);
            return LINE_STOP_DEFINITION;
        }
        // Either end directive closes the open definition.
        if (!ctx->udf.definitionSkipped && !StoreBody(ctx, script, lineStart)) return LINE_STOP_DEFINITION;
        ctx->udf.definitionOpen = 0;
        return LINE_NEXT;
    }
    handled = false;
    return LINE_NEXT;
}

// The length of a scrambled text: the position of its scrambled zero.
uint32_t ScrambledLength(HGLOBAL script, uint32_t from) {
    const uint8_t* buf = static_cast<const uint8_t*>(GlobalLock(script));
    if (!buf) return from;
    SIZE_T size = GlobalSize(script);
    uint32_t n = from;
    while (n < size && UnscrambleByte(buf[n], n) != 0) ++n;
    GlobalUnlock(script);
    return n;
}

}  // namespace

uint32_t ScriptKeyOffset(ScriptContext* ctx) {
    if (ctx->udf.runningFunction < 0 || !ctx->udf.bodyFlag) return 0;
    UdfDescriptor* f = UdfAt(ctx, ctx->udf.runningFunction);
    return f ? f->bodyStart : 0;
}

namespace {

// ReadScriptLine's work on the bytes of the buffer (blockSize of them): 1 a
// line, 0 the end of the text.
// What a read saw, for the read cache.
struct ReadDetail {
    uint8_t classes = 0xFF;   // of the line's bytes (script_hold.h)
    bool    atEnd = false;    // the line ended at the end of the text
    bool    pastEnd = false;  // ... and that end lies past the text's own bytes
};

int ReadLine(ScriptContext* ctx, const uint8_t* buf, SIZE_T blockSize, char* line, int size, int32_t* lineStart,
             int32_t* position, uint32_t length, ReadDetail* detail = nullptr) {
    if (blockSize < SIZE_T(length) + 1) length = blockSize ? uint32_t(blockSize - 1) : 0;
    uint32_t key = ScriptKeyOffset(ctx);
    uint32_t pos = uint32_t(*position);
    int limit = size - 2 < MAX_LINE ? size - 2 : MAX_LINE;
    // Past the text (and its scrambled zero) everything reads as the end.
    auto at = [&](uint32_t p) -> uint8_t { return p <= length ? UnscrambleByte(buf[p], key + p) : 0; };
    uint8_t c = at(pos);
    while (c == ' ' || c == '\t') c = at(++pos);
    int32_t start = int32_t(pos);
    int n = 0;
    // The plain bytes of a line inside the text: no bounds to test but the
    // line's room (the loop below takes every other case).
    uint8_t seen = 0;
    while (pos < length && n < limit && c != 0 && c != '\n' && c != 26) {
        line[n++] = char(c);
        seen |= kCallOutClasses.c[c];
        ++pos;
        c = UnscrambleByte(buf[pos], key + pos);
    }
    // (What the slow loop below copies counts as every class.)
    if (detail) detail->classes = seen;
    bool tooLong = false;
    bool endOfText = false;
    for (;;) {
        if (c == 0) {
            endOfText = true;  // the end of the text is not consumed
            break;
        }
        ++pos;
        if (c == '\n' || c == 26) break;
        if (tooLong) {
            // the rest of an over-long line is read and dropped
        } else if (n < limit) {
            line[n++] = char(c);
            if (detail) detail->classes = 0xFF;
        } else if (!(c == ' ' && at(pos) == '\n')) {
            // (The blank that a CR LF line end leaves after a full line
            // does not make it too long.)
            tooLong = true;
            ctx->run.pendingLineError = MSG_LINE_TOO_LONG_2048_CHARACTERS;
        }
        c = at(pos);
    }
    *position = int32_t(pos);
    if (detail) {
        detail->atEnd = endOfText;
        detail->pastEnd = endOfText && pos > length;
    }
    // At the end of the text the last line read stays in the buffer (the
    // loop reports an unclosed definition with it).
    if (endOfText && n == 0) return 0;
    *lineStart = start;
    line[n] = 0;
    return 1;
}

// The same on the held buffer, through the read cache: -1 when the buffer
// could not be locked (its box has been shown). *entry is the line's cache
// entry, or null.
int ReadHeldLine(ScriptContext* ctx, char* line, int size, HGLOBAL script, int32_t* lineStart, int32_t* position,
                 uint32_t length, uint8_t* classes, ReadCacheEntry** entry) {
    *entry = nullptr;
    const uint8_t* buf = HoldScript(ctx, script);
    if (!buf) {
        ShowErrorDialog(ctx, nullptr, MSG_UNABLE_TO_LOCK_MEMORY_FOR_MENU_BATCH, MSG_EXECUTION_ERROR, 13);
        return -1;
    }
    uint32_t held = ctx->run.heldSize;
    uint32_t text = HeldTextLength(ctx, length);
    uint32_t key = ScriptKeyOffset(ctx);
    uint32_t from = uint32_t(*position);
    if (ReadCacheEntry* e = ReadCacheFind(ctx, script, buf, held, text, from, key)) {
        if (size >= TEXTBUF) {
            ReadCacheCopyText(e, line);
            *lineStart = int32_t(from + e->skip);
            *position = int32_t(from + e->advance);
            *classes = e->classes;
            *entry = e;
            return 1;
        }
    }
    int32_t pending = ctx->run.pendingLineError;
    ReadDetail d;
    int r = ReadLine(ctx, buf, held, line, size, lineStart, position, length, &d);
    *classes = d.classes;
    // A line that left an error for later, or whose end lies past the
    // text's bytes, is not kept.
    if (r == 1 && !d.pastEnd && ctx->run.pendingLineError == pending && *position >= int32_t(from)) {
        uint32_t advance = uint32_t(*position) - from;
        uint32_t raw = advance + (d.atEnd ? 1 : 0);
        uint32_t n = 0;
        while (line[n]) ++n;
        *entry = ReadCacheStore(ctx, script, buf, from, key, raw, advance, uint32_t(*lineStart) - from, line, n,
                                d.classes);
    }
    return r;
}

// Whether the line about to run may run code outside the engine, so that
// the held buffer must be let go first.
// The answer for an unchanged line is kept in its cache entry.
bool LineMayCallOut(ScriptContext* ctx, const char* statement, bool hasStops, ReadCacheEntry* entry) {
    if (ctx->run.debugStep || ctx->trace.mode || ctx->settings.debugOutputLines) return true;
    if (!entry) return StatementMayCallOut(statement, hasStops);
    if (entry->callOut < 0) entry->callOut = StatementMayCallOut(statement, hasStops) ? 1 : 0;
    return entry->callOut != 0;
}

// Makes the plan of a line that has just run, or makes a plan for skipped
// branches better. Kept out of line: the statement loop's frame is on the
// stack once per call level.
__attribute__((noinline)) void PlanLine(ScriptContext* ctx, ReadCacheEntry* entry, HGLOBAL script, int32_t lineStart) {
    LinePlan& plan = entry->plan;
    LinePlan fresh;
    bool made = LineCachePlan(ctx, &entry->lineHint, script, lineStart, &fresh);
    if (made && (plan.state == PLAN_UNKNOWN || !fresh.skipOnly)) {
        uint8_t tries = plan.tries;
        LinePlanRelease(&plan);
        plan = fresh;
        plan.state = PLAN_READY;
        plan.tries = tries;
    } else {
        if (made) LinePlanRelease(&fresh);
        if (plan.state == PLAN_UNKNOWN && ++plan.tries >= 8) plan.state = PLAN_NONE;
    }
}

}  // namespace

int ReadScriptLine(ScriptContext* ctx, char* line, int size, HGLOBAL script, int32_t* lineStart, int32_t* position,
                   uint32_t length) {
    // A reader of its own: the lock of a running loop is neither taken nor let go.
    const uint8_t* buf = script ? static_cast<const uint8_t*>(GlobalLock(script)) : nullptr;
    if (!buf) {
        ShowErrorDialog(ctx, nullptr, MSG_UNABLE_TO_LOCK_MEMORY_FOR_MENU_BATCH, MSG_EXECUTION_ERROR, 13);
        return 0;
    }
    int r = ReadLine(ctx, buf, GlobalSize(script), line, size, lineStart, position, length);
    GlobalUnlock(script);
    return r > 0 ? 1 : 0;
}

int ReadLockedScriptLine(ScriptContext* ctx, const uint8_t* buf, SIZE_T size, char* line, int lineSize,
                         int32_t* lineStart, int32_t* position, uint32_t length) {
    return ReadLine(ctx, buf, size, line, lineSize, lineStart, position, length) > 0 ? 1 : 0;
}

int RunStatementLoop(ScriptContext* ctx, resultants* result, HGLOBAL script, uint32_t length, int32_t* lineStart,
                     int32_t* position) {
    // The line buffer lives on the heap: the loop recurses with every
    // function call and Call, and 2 KB a level would use up a host's stack.
    char* line = TakeLineBuffer(ctx);
    if (!line) {
        ShowErrorDialog(ctx, nullptr, MSG_UNABLE_TO_ALLOCATE_MEMORY_FOR_MENU_BATCH, MSG_EXECUTION_ERROR, 13);
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_MEMORY_FOR_MENU_BATCH);
        ctx->run.lastRunError = ctx->err.error;
        ctx->run.lastRunResult = 0;
        return 0;
    }
    line[0] = 0;
    // An outer loop's buffer is let go: this level reads its own.
    ReleaseHeldScript(ctx);
    ctx->run.linePointer = line;
    int entryDepth = ctx->run.depth;
    ctx->run.evaluatorOuter = 1;
    int loopResult = 1;
    const bool stackRoom = LineCacheStackRoom();
    bool stopForDefinition = false;
    bool endOfText = false;

    for (;;) {
        uint8_t classes = 0xFF;
        ReadCacheEntry* entry = nullptr;
        int32_t readFrom = *position;
        int got = ReadHeldLine(ctx, line, TEXTBUF, script, lineStart, position, length, &classes, &entry);
        if (got < 0) {
            loopResult = 0;
            break;
        }
        if (got == 0) {
            endOfText = true;
            break;
        }
        // A line that has run before as it reads now runs by its plan: what
        // the general way below does for such a line (no "%" in it, nothing
        // pending, no definition open, quiet: nothing in it can run outside
        // code), without its checks.
        int r = -2;
        bool quiet = true;
        bool triedPlan = false;
        // The lane goes on with the lines after it while they are such
        // lines too, and hands back the line it stopped at.
        if (entry && stackRoom && PlannedLaneTakes(ctx, entry)) {
            r = RunPlannedLane(ctx, result, line, entry, classes, readFrom, lineStart, position, script, length);
            triedPlan = true;
        }
        if (r == -2) {
            ClearPendingAssignTarget(ctx);
            bool pending = ctx->run.pendingLineError != 0;
            if (line[0] == 0 || line[0] == ';') {
                // A comment, however long, leaves no error for the next line.
                ctx->run.pendingLineError = 0;
                loopResult = 1;
                continue;
            }
            if (!pending && line[0] == '#') {
                bool handled = false;
                LineOutcome o = HandleDirective(ctx, line, script, *lineStart, *position, handled);
                if (handled) {
                    if (o == LINE_STOP_DEFINITION) {
                        stopForDefinition = true;
                        break;
                    }
                    loopResult = 1;
                    continue;
                }
            }
            if (pending && ctx->udf.definitionOpen) {
                stopForDefinition = true;
                break;
            }
            if (ctx->udf.definitionOpen) continue;  // a line of the body being collected
            int substituted = 1;
            // A line without "%" that is no run-time #include stays as it is:
            // the substitution need not look at it.
            if (!pending && ((classes & BC_PERCENT) || line[0] == '#')) {
                substituted = SubstituteVariables(ctx, line);
                if (substituted == 0) {
                    if (EnclosingSkip(ctx) == 0) {
                        ReleaseHeldScript(ctx);
                        LoopErrorBox(ctx, line, script, *lineStart);
                        loopResult = 0;
                        break;
                    }
                    SetError(ctx, 0);  // ignored inside a branch that is skipped
                    substituted = 1;
                }
            }
            int32_t statementOffset = 0;
            if (line[0] == ':') {
                int i = 1;
                while (line[i] && !IsBlank(line[i])) ++i;
                while (IsBlank(line[i])) ++i;
                if (line[i] == 0 || line[i] == ';') {
                    ctx->run.pendingLineError = 0;  // a bare label, however long
                    loopResult = 1;
                    continue;
                }
                statementOffset = i;
            }

            // A substituted line is new text: its bytes are looked at again.
            bool hasStops = substituted == 2 || (classes & BC_STOP);
            // The entry speaks for the line as read; a substituted line is new
            // text (and the entry may have gone to another line meanwhile).
            if (substituted == 2 || (entry && (entry->script != script || entry->pos != uint32_t(readFrom))))
                entry = nullptr;
            quiet = !LineMayCallOut(ctx, line + statementOffset, hasStops, entry);
            if (!quiet) ReleaseHeldScript(ctx);
            if (ctx->settings.debugOutputLines && !ctx->settings.quietMode) {
                OutputDebugStringA(">>>>>");
                OutputDebugStringA(line);
                OutputDebugStringA("<<<<<\r\n");
            }
            ctx->run.lineStart = *lineStart;
            ctx->run.runningScript = script;
            ctx->run.lineFunction = ctx->udf.runningFunction;
            if (ctx->host.hostHooks & 2) {
                ReleaseHeldScript(ctx);
                LineHook(ctx, script, *lineStart);
                if (ctx->err.error == CTRL_HOST_STOP) {
                    loopResult = 0;
                    break;
                }
            }
            // The hint serves only the text the entry read, and only while
            // nothing could have run between the read and the statement.
            bool hinted = entry && !(ctx->host.hostHooks & 2) && !ctx->run.debugStep && !ctx->trace.mode;
            // A line that has run before as it reads now runs by its plan.
            if (hinted && !triedPlan && entry->plan.state == PLAN_READY && !pending && substituted == 1 &&
                statementOffset == 0 && !ctx->settings.debugOutputLines && stackRoom)
                r = DrivePlannedLine(ctx, result, line, &entry->lineHint, &entry->plan, position, *lineStart, script,
                                     length);
            if (r == -2) {
                r = DriveLine(ctx, result, line, statementOffset, position, *lineStart, script, length, substituted == 2,
                              hinted ? &entry->lineHint : nullptr);
                // A plan is made (or one for skipped branches made better)
                // after the line has run (the entry may be another line's by now).
                if (hinted && substituted == 1 && statementOffset == 0 && entry->script == script &&
                    entry->pos == uint32_t(readFrom) &&
                    (entry->plan.state == PLAN_UNKNOWN || (entry->plan.state == PLAN_READY && entry->plan.skipOnly))) {
                    PlanLine(ctx, entry, script, *lineStart);
                }
            }
        }
        if (!ReturnFilledAt(ctx, ctx->run.depth)) ReleaseStatementValue(ctx, result);
        if (r == 0 || r == -1) {
            loopResult = 0;
            break;
        }
        // The clock is read after every line that may have run outside
        // code, and after every few that could not (each of those is
        // short); the host's idle hook wants every line.
        if (!quiet || ctx->run.heldScript != script || (ctx->host.hostHooks & 1) ||
            ++ctx->run.quietLines >= kQuietLinesPerClockLook) {
            ctx->run.quietLines = 0;
            if (LinePumpDue(ctx)) {
                ReleaseHeldScript(ctx);
                PumpLineMessages(ctx);
            }
        }
        if (ctx->run.cancelRequest) {
            ReleaseHeldScript(ctx);
            if (ctx->run.cancelNotice && ctx->run.showCancelMessage && !(ctx->settings.terminationFlags & 4)) {
                lstrcpynA(ctx->text.boxText, line, TEXTBUF);
                ErrorWordKeeper keep(ctx, ErrorKeep::Always);
                ShowErrorDialog(ctx, nullptr, 1, MSG_EXECUTION_TERMINATED_BY_USER_REQUEST, 13);
                keep.Restore();
                ctx->run.cancelNotice = 0;
            }
            loopResult = 0;
            break;
        }
        loopResult = 1;
    }

    ReleaseHeldScript(ctx);
    if (endOfText && ctx->udf.definitionOpen) stopForDefinition = true;
    if (stopForDefinition) {
        if (!HasError(ctx)) {
            if (ctx->run.pendingLineError) SetError(ctx, ctx->run.pendingLineError);
            else SetError(ctx, MSG_DEFINEFUNCTION_SUBROUTINE_WITH_NO_MATCHING);
        }
        ctx->run.pendingLineError = 0;
        // The open definition ends with the run that could not close it.
        ctx->udf.definitionOpen = 0;
        LoopErrorBox(ctx, line, script, *lineStart);
        loopResult = 0;
    } else if (endOfText) {
        TraceTextEnd(ctx, ctx->run.depth != entryDepth);
        ReleaseValue(ctx, &ctx->run.lastResult, 0, VK_VALUE | VM_KEEPARRAY);
        loopResult = 1;
    }
    ctx->run.lastRunError = ctx->err.error;
    ctx->run.lastRunResult = loopResult;
    ctx->run.lineFunction = ctx->udf.runningFunction;
    ctx->run.runningScript = script;
    ctx->run.lineStart = *lineStart;
    if (ctx->run.linePointer == line) ctx->run.linePointer = nullptr;
    GiveBackLineBuffer(ctx, line);
    return loopResult;
}

int RunStatementLoop(ScriptContext* ctx, HGLOBAL script, int32_t pos, resultants* result) {
    int32_t lineStart = pos;
    int32_t position = pos;
    resultants local;
    if (!result) {
        ClearValue(&local);
        result = &local;
    }
    int r = RunStatementLoop(ctx, result, script, ScrambledLength(script, uint32_t(pos)), &lineStart, &position);
    if (result == &local) ReleaseValue(ctx, &local, 0, VK_VALUE);
    return r;
}
