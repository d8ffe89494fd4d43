// statement_exec.cpp: the statement executor. It runs one statement of a
// line: expression and assignment statements, the commands (Exit, Beep,
// Yield, Execute, host commands) and the structure keywords If, Then,
// Else, ElseIf, While, Switch (Select), Case, Break, Continue and the end
// keywords. There is no syntax tree: a structure is carried out line by
// line over the structure stack, lines of a branch that is not taken run
// in a skipping state in which only structure keywords act, and a loop is
// repeated by moving the statement loop's read position back.
// Goto, Gosub and Return are in labels.cpp, For and ForEach in
// for_loops.cpp. A line that runs again has its tokens from the
// compiled-line cache, and its assignment or condition from compiled code
// where that code takes it (compiled_expr.h).
#include "engine/statement_exec.h"
#include "engine/compiled_expr.h"
#include "engine/errors.h"
#include "engine/expression.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/line_cache.h"
#include "engine/line_values.h"
#include "engine/merged_to.h"
#include "engine/messages.h"
#include "engine/pump.h"
#include "engine/statement_driver.h"
#include "engine/skip_runs.h"
#include "engine/statement_forms.h"
#include "engine/statement_loop.h"
#include "engine/values.h"
#include "extend/extend_services.h"
#include "system/system_services.h"

#include <stdio.h>
#include <string.h>

void ErrorWithInfo(ScriptContext* ctx, int error, int message) {
    SetError(ctx, error);
    ErrorInfoAppend(ctx, MessageText(ctx, message, 2));
}

namespace {

// Statement kinds for the trace and the Debug dialog.
enum {
    SK_EXPRESSION = 0, SK_SINGLE_LINE = 1, SK_SKIPPED = 2, SK_WHILE = 3, SK_END = 4, SK_SWITCH = 5,
    SK_BREAK = 6, SK_CONTINUE = 7, SK_BLOCK_IF = 10, SK_ELSE = 11, SK_CASE = 12, SK_ELSEIF = 15,
};

inline void Kind(ScriptContext* ctx, int kind) { ctx->run.statementKind = kind; }
inline void Outcome(ScriptContext* ctx, int outcome) { ctx->run.statementOutcome = outcome; }

// The executor's start of a statement at linePos: where it runs, no loop
// with no frame open (a run that ended inside one leaves the flag behind,
// the depth is reset for the next run), and the skipping state it runs in,
// answered.
inline int32_t StatementStart(ScriptContext* ctx, int32_t linePos, HGLOBAL script) {
    ctx->run.statementPos = linePos;
    ctx->run.statementBuffer = script;
    if (ctx->run.depth == 0) ctx->run.nestingFlag = 0;
    int32_t skip = EnclosingSkip(ctx);
    ctx->run.enclosingState = skip;
    return skip;
}

// DriveLine's start, for a line that no trace, debugger or pending error
// looks at: the last result let go, the statement's kind, the error word.
// lastLater: the last result owns nothing and nothing of the line reads it;
// it is set to 0 only where the line's value does not overwrite it whole
// (LastResultCleared).
inline void PlannedDriveStart(ScriptContext* ctx, char* line, bool lastLater = false) {
    ctx->run.debugLine[0] = 0;
    if (!lastLater) ReleaseToZero(ctx, &ctx->run.lastResult);
    ctx->run.statementKind = 0;
    ctx->run.debugSkip = 0;
    ctx->err.errorShown = 0;
    ctx->token.readPos = line;
    SetError(ctx, 0);
}

// What PlannedDriveStart(ctx, line, true) left out, for a line that does
// not end cleanly or is handed back: answers r.
inline int LastResultCleared(ScriptContext* ctx, int r) {
    SetValueToZero(&ctx->run.lastResult);
    return r;
}

// The result record is about to receive another value.
void ResetResult(ScriptContext* ctx, resultants* r) {
    ReleaseValue(ctx, r, 0, VK_VALUE | VM_KEEPARRAY);
    InitValue(ctx, r, VK_VALUE, 0);
}

// The truth of a condition: its integer form (rounded) is not 0; a value
// that only has a float form (too large for an integer) is true. 1, or 0
// with the error word set.
int ConditionTruth(ScriptContext* ctx, resultants* v, int* truth) {
    if (ValueToInteger(ctx, v, 1)) {
        *truth = v->ival != 0;
        return 1;
    }
    if (HasError(ctx)) return 0;
    if ((v->type & VT_Q_FLOAT) || ValueToFloat(ctx, v)) {
        *truth = 1;
        return 1;
    }
    SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_VALID);
    return 0;
}

// Whether the current token ends the statement; else the error of an
// expression that goes on past its end.
bool AtStatementEnd(ScriptContext* ctx) {
    if (ctx->token.kind == TK_END) return true;
    ErrorWithInfo(ctx, MSG_EXPRESSION_CONTINUES_PAST_EXPECTED_END, MSG_CHECK_FOR_EXTRA_ON_END_OR_MISSING);
    return false;
}

// The compiled form of the expression after a structure keyword, run into
// the result: false when there is none or it declined.
bool RunCompiled(StatementArgs& a) {
    CompiledExpr* c = a.compiled ? a.compiled : LineCacheCompiled(a.ctx, a.ctx->token.readPos, CK_CONDITION);
    a.compiled = nullptr;
    return c && RunCompiledCondition(a.ctx, c, a.line, a.result);
}

// The statement's expression from the token after the keyword into the
// result: compiled code when the line has it, else the evaluator (an empty
// expression is an error when one is required). False on an error.
bool EvalExpression(StatementArgs& a, bool required) {
    ScriptContext* ctx = a.ctx;
    if (!RunCompiled(a)) {
        get_token(ctx);
        if (HasError(ctx)) return false;
        if (required && ctx->token.kind == TK_END) {
            SetError(ctx, MSG_MISSING_OR_INCOMPLETE_STATEMENT);
            return false;
        }
        ProcessSubExpression(ctx, a.result, 0, 0, a.script);
    }
    return !HasError(ctx);
}

// Evaluates a condition from the token after the keyword into the result.
int EvalCondition(StatementArgs& a, int* truth) {
    ScriptContext* ctx = a.ctx;
    if (!EvalExpression(a, false)) return 0;
    if (ctx->token.kind != TK_END && !(ctx->token.kind == TK_KEYWORD && ctx->token.id == KW_THEN)) {
        ErrorWithInfo(ctx, MSG_THEN_NOT_FOUND_IN_IF_OR_ELSEIF, MSG_EXTRA_PUNCTUATION_CHARACTERS_MAY_BE_ON);
        return 0;
    }
    return ConditionTruth(ctx, a.result, truth);
}

// In a skipping state the condition is not evaluated: its tokens are read
// up to Then or the end of the statement.
void SkipCondition(ScriptContext* ctx) {
    for (;;) {
        get_token(ctx);
        if (HasError(ctx)) {
            SetError(ctx, 0);
            CurrentToken& t = ctx->token;
            if (t.readPos && *t.readPos) ++t.readPos;
            continue;
        }
        if (ctx->token.kind == TK_END) return;
        if (ctx->token.kind == TK_KEYWORD && ctx->token.id == KW_THEN) return;
    }
}

// The statement after Then or Else on the same line.
int RunRestOfLine(StatementArgs& a, char* rest) {
    ResetResult(a.ctx, a.result);
    return ExecuteStatement(a.ctx, a.result, a.line, int32_t(rest - a.line), a.nextPos, a.linePos, a.script,
                            a.bufferEnd, a.noRewrite);
}

// If, and a line that begins with Then (thenLine).
int RunIf(StatementArgs& a, bool thenLine) {
    ScriptContext* ctx = a.ctx;
    int truth = 0;
    if (!thenLine) {
        if (a.skip) {
            SkipCondition(ctx);
        } else if (!EvalCondition(a, &truth)) {
            return 0;
        }
        ctx->run.singleLineIf = truth;
        Outcome(ctx, truth);
    } else {
        truth = ctx->run.singleLineIf == 1;
    }
    // The current token is Then or the end of the statement.
    char* rest = ctx->token.kind == TK_END ? nullptr : SkipBlanks(ctx->token.readPos);
    if (!rest || *rest == 0 || *rest == ';') {
        if (!a.skip) {
            if (ctx->run.singleLineIf == -1) {
                SetError(ctx, MSG_NO_IF_TO_RELATE_TO_THEN_ELSEIF);
                return 0;
            }
            Kind(ctx, SK_BLOCK_IF);
            Outcome(ctx, truth);
            ctx->run.singleLineIf = -1;
            PushFrame(ctx, FRAME_IF, a.linePos, a.linePos, a.script, truth ? SKIP_NONE : SKIP_BRANCH, NESTING_KEEP);
        } else {
            Kind(ctx, SK_SKIPPED);
            ctx->run.singleLineIf = -1;
            PushFrame(ctx, FRAME_IF, a.linePos, a.linePos, a.script, SKIP_ALL, NESTING_KEEP);
        }
        return HasError(ctx) ? 0 : 1;
    }
    if (!a.skip && ctx->run.singleLineIf == -1) {
        SetError(ctx, MSG_NO_IF_TO_RELATE_TO_THEN_ELSEIF);
        return 0;
    }
    Kind(ctx, SK_SINGLE_LINE);
    if (a.skip || !truth) return 1;
    int r = RunRestOfLine(a, rest);
    Kind(ctx, SK_SINGLE_LINE);
    Outcome(ctx, ctx->run.singleLineIf == 1);
    return r;
}

int RunElse(StatementArgs& a) {
    ScriptContext* ctx = a.ctx;
    char* rest = SkipBlanks(ctx->token.readPos);
    if (*rest && *rest != ';') {
        // Single-line Else: refers to the last single-line If.
        if (!a.skip && ctx->run.singleLineIf == -1) {
            SetError(ctx, MSG_NO_IF_TO_RELATE_TO_THEN_ELSEIF);
            return 0;
        }
        Kind(ctx, SK_SINGLE_LINE);
        Outcome(ctx, ctx->run.singleLineIf == 0);
        if (a.skip || ctx->run.singleLineIf != 0) return 1;
        int r = RunRestOfLine(a, rest);
        Kind(ctx, SK_SINGLE_LINE);
        Outcome(ctx, ctx->run.singleLineIf == 0);
        return r;
    }
    ctx->run.singleLineIf = -1;
    StructureFrame* f = TopFrame(ctx);
    if (!f) {
        SetError(ctx, MSG_END_ERROR_NO_MATCHING_END_FOUND);
        return 0;
    }
    if (f->kind != FRAME_IF) {
        SetError(ctx, MSG_ELSE_ERROR_NO_MATCHING_IF_OR_ELSEIF);
        return 0;
    }
    if (f->skip == SKIP_NONE || f->skip == SKIP_BRANCH) {
        f->skip = f->skip == SKIP_NONE ? SKIP_BRANCH : SKIP_NONE;
        Kind(ctx, SK_ELSE);
        Outcome(ctx, f->skip == SKIP_NONE);
    } else {
        Kind(ctx, SK_SKIPPED);
    }
    f->kind = FRAME_ELSE;
    return 1;
}

int RunElseIf(StatementArgs& a) {
    ScriptContext* ctx = a.ctx;
    ctx->run.singleLineIf = -1;
    StructureFrame* f = TopFrame(ctx);
    if (!f || f->kind != FRAME_IF) {
        SetError(ctx, MSG_ELSEIF_ERROR_NO_MATCHING_IF_FOUND);
        return 0;
    }
    if (f->skip != SKIP_BRANCH) {
        // A branch before has run (the rest are skipped), or the whole If is.
        if (f->skip == SKIP_NONE) f->skip = SKIP_ALL;
        Kind(ctx, SK_SKIPPED);
        return 1;
    }
    int truth = 0;
    if (!EvalCondition(a, &truth)) return 0;
    if (ctx->token.kind == TK_KEYWORD && ctx->token.id == KW_THEN && !RestIsEmpty(ctx->token.readPos)) {
        ErrorWithInfo(ctx, MSG_EXPRESSION_CONTINUES_PAST_EXPECTED_END, MSG_CHECK_FOR_EXTRA_ON_END_OR_MISSING);
        return 0;
    }
    if (truth) {
        f->skip = SKIP_NONE;
        if (ctx->trace.mode == 1) lstrcpynA(ctx->trace.lastLine, a.line, TEXTBUF);
    }
    Kind(ctx, SK_ELSEIF);
    Outcome(ctx, truth);
    return 1;
}

int RunWhile(StatementArgs& a) {
    ScriptContext* ctx = a.ctx;
    ctx->run.singleLineIf = -1;
    Kind(ctx, SK_WHILE);
    if (a.skip) {
        Kind(ctx, SK_SKIPPED);
        PushFrame(ctx, FRAME_WHILE, a.linePos, a.linePos, a.script, SKIP_ALL, NESTING_SET);
        return HasError(ctx) ? 0 : 1;
    }
    if (!EvalExpression(a, true) || !AtStatementEnd(ctx)) return 0;
    int truth = 0;
    if (!ConditionTruth(ctx, a.result, &truth)) return 0;
    Outcome(ctx, truth);
    PushFrame(ctx, FRAME_WHILE, a.linePos, a.linePos, a.script, truth ? SKIP_NONE : SKIP_BRANCH, NESTING_SET);
    return HasError(ctx) ? 0 : 1;
}

// The integer of a Switch or Case value: 1, or 0 with 3364. A Switch takes
// only values with an integer form; a Case also rounds a float.
int SwitchInteger(ScriptContext* ctx, resultants* v, bool roundFloat, int32_t* out) {
    if (!roundFloat && (v->type & VT_Q_FLOAT) && !(v->type & VT_Q_INT)) {
        SetError(ctx, MSG_SWITCH_CASE_ERROR_SWITCH_CASE_CAN_ONLY);
        return 0;
    }
    if (!ValueToInteger(ctx, v, roundFloat ? 1 : 0)) {
        SetError(ctx, MSG_SWITCH_CASE_ERROR_SWITCH_CASE_CAN_ONLY);
        return 0;
    }
    *out = v->ival;
    return 1;
}

// Evaluates the integer expression of a Switch or Case line.
int EvalSwitchValue(StatementArgs& a, bool roundFloat, int32_t* out) {
    ScriptContext* ctx = a.ctx;
    if (!EvalExpression(a, false) || !AtStatementEnd(ctx)) return 0;
    return SwitchInteger(ctx, a.result, roundFloat, out);
}

int RunSwitch(StatementArgs& a) {
    ScriptContext* ctx = a.ctx;
    ctx->run.singleLineIf = -1;
    Kind(ctx, SK_SWITCH);
    if (a.skip) {
        Kind(ctx, SK_SKIPPED);
        PushFrame(ctx, FRAME_SWITCH, 0, a.linePos, a.script, SKIP_ALL, NESTING_SET);
        return HasError(ctx) ? 0 : 1;
    }
    int32_t value = 0;
    if (!EvalSwitchValue(a, false, &value)) return 0;
    // Lines are skipped until a Case matches.
    StructureFrame* f = PushFrame(ctx, FRAME_SWITCH, int32_t(uint32_t(value) >> 16), a.linePos, a.script,
                                  SKIP_BRANCH, NESTING_SET);
    if (f) f->loopVariable = int16_t(uint32_t(value) & 0xFFFF);
    return HasError(ctx) ? 0 : 1;
}

int RunCase(StatementArgs& a) {
    ScriptContext* ctx = a.ctx;
    ctx->run.singleLineIf = -1;
    Kind(ctx, SK_CASE);
    Outcome(ctx, 0);
    StructureFrame* f = TopFrame(ctx);
    if (!f || f->kind != FRAME_SWITCH) {
        SetError(ctx, MSG_CASE_ERROR_NO_MATCHING_SWITCH_FOUND);
        return 0;
    }
    // A case body that reaches the next Case runs on into it.
    if (f->skip != SKIP_BRANCH && f->skip != SKIP_CONTINUE) return 1;
    int32_t value = 0;
    if (!EvalSwitchValue(a, true, &value)) return 0;
    if ((uint32_t(value) >> 16) == (uint32_t(f->resume) & 0xFFFF) &&
        (uint32_t(value) & 0xFFFF) == uint16_t(f->loopVariable)) {
        f->skip = SKIP_NONE;
        Outcome(ctx, 1);
    }
    return 1;
}

int RunBreakContinue(StatementArgs& a, bool isBreak) {
    ScriptContext* ctx = a.ctx;
    ctx->run.singleLineIf = -1;
    Kind(ctx, isBreak ? SK_BREAK : SK_CONTINUE);
    if (!ctx->run.nestingFlag) {
        SetError(ctx, isBreak ? MSG_STRUCT_ERROR_BREAK_NOT_IN_STRUCTURE : MSG_STRUCT_ERROR_CONTINUE_NOT_IN_STRUCTURE);
        return 0;
    }
    if (a.skip) return 1;
    StructureFrame* f = TopFrame(ctx);
    if (f) f->skip = isBreak ? SKIP_BREAK : SKIP_CONTINUE;
    Outcome(ctx, 1);
    return 1;
}

// LineToMerge's work (below).
ReadCacheEntry* MergeCandidate(StatementArgs& a, const StructureFrame* f, uint32_t from, int keyword);

// EndWhile whose While line would run next by its plan, with a condition of
// integer code that holds: that line's run, and what the statement loop
// does between the two lines, are made here (the frame made again as the
// While line makes it, the line counted as planned and as a quiet line),
// so that the loop goes on with the body's first line. Anything else
// leaves everything as it was: false, and the While line runs as ever.
// (Inline: the lane runs it every round of such a loop.)
__attribute__((always_inline)) inline bool MergedWhileLine(StatementArgs& a, StructureFrame* f) {
    ScriptContext* ctx = a.ctx;
    uint32_t from = uint32_t(f->resume);
    ReadCacheEntry* e = MergeCandidate(a, f, from, KW_WHILE);
    if (!e || f->linePos != f->resume || int32_t(from + e->skip) != f->resume) return false;
    // The frame under this one is the While line's state: it must run. A
    // frame pushed again past the stack's limit is the While line's error.
    int d = ctx->run.depth;
    if (d > MAX_FRAMES || (d >= 2 && ctx->run.stack[d - 2].skip != SKIP_NONE)) return false;
    resultants value;
    value.spare = 0;
    if (PendingMathError || !RunCompiledTest(ctx, e->plan.condition, &value) || value.ival == 0) return false;
    if (!CountMergedLine(ctx)) return false;
    // The While line.
    LineCacheNotePlanned(ctx);
    int32_t linePos = f->resume;
    PopFrame(ctx, true);
    if (ctx->run.depth == 0) ctx->run.nestingFlag = 0;
    ctx->run.statementPos = linePos;
    ctx->run.enclosingState = EnclosingSkip(ctx);
    Kind(ctx, SK_WHILE);
    Outcome(ctx, 1);
    PushFrame(ctx, FRAME_WHILE, linePos, linePos, a.script, SKIP_NONE, NESTING_SET);
    // Its value is the statement's value.
    MoveValueFields(a.result, value);
    *a.nextPos = int32_t(from + e->advance);
    return true;
}

// EndWhile, EndSwitch and EndIf (the End forms arrive here too).
int RunEnd(StatementArgs& a, int keyword) {
    ScriptContext* ctx = a.ctx;
    ctx->run.singleLineIf = -1;
    Kind(ctx, SK_END);
    StructureFrame* f = TopFrame(ctx);
    if (!f) {
        SetError(ctx, MSG_END_ERROR_NO_MATCHING_END_FOUND);
        return 0;
    }
    switch (keyword) {
    case KW_ENDWHILE:
        if (f->kind != FRAME_WHILE) {
            SetError(ctx, MSG_END_ERROR_NO_MATCH_FOUND);
            return 0;
        }
        // The While line runs again and pushes a fresh frame.
        if (f->skip == SKIP_NONE || f->skip == SKIP_CONTINUE) {
            if (MergedWhileLine(a, f)) return 1;
            *a.nextPos = f->resume;
        }
        PopFrame(ctx, true);
        return 1;
    case KW_ENDSWITCH:
        if (f->kind != FRAME_SWITCH) {
            SetError(ctx, MSG_END_ERROR_NO_MATCH_FOUND);
            return 0;
        }
        PopFrame(ctx, true);
        return 1;
    default: {
        if (f->kind != FRAME_IF && f->kind != FRAME_ELSE) {
            SetError(ctx, MSG_END_ERROR_NO_MATCH_FOUND);
            return 0;
        }
        uint8_t bits = f->skip & (SKIP_BREAK | SKIP_CONTINUE);
        PopFrame(ctx, false);
        if (bits) {
            // Break and Continue inside an If act on the structure around it.
            StructureFrame* outer = TopFrame(ctx);
            if (!outer) {
                SetError(ctx, MSG_BREAK_CONTINUE_NOT_IN_WHILE_SWITCH_OR);
                return 0;
            }
            outer->skip |= bits;
        }
        return 1;
    }
    }
}

// End followed by If, While, Switch, Select or For.
int RunEndKeyword(StatementArgs& a) {
    ScriptContext* ctx = a.ctx;
    get_token(ctx);
    int id = ctx->token.kind == TK_KEYWORD && !HasError(ctx) ? ctx->token.id : -1;
    switch (id) {
    case KW_IF: return RunEnd(a, KW_ENDIF);
    case KW_WHILE: return RunEnd(a, KW_ENDWHILE);
    case KW_SWITCH:
    case KW_SELECT: return RunEnd(a, KW_ENDSWITCH);
    case KW_FOR: return RunNext(a);
    default:
        ctx->run.singleLineIf = -1;
        SetError(ctx, MSG_UNIDENTIFIED_END_MUST_BE_FOLLOWED_BY_IF);
        return 0;
    }
}

// Whether an error of the text run by Execute is reported by the Execute.
bool ExecuteReports(int e) { return (e > 0 && e < CTRL_NORMAL_END) || e == CTRL_REPORTED_BY_CALLED_SCRIPT || e == CTRL_REPORTED_IN_UDF || e == CTRL_REPORTED_BY_ERROR_EVENT; }

// The box of an error inside Execute: 1 go on, 0 the user chose Cancel.
// Kept out of line so that its buffers are not on the stack of every
// nested Execute.
__attribute__((noinline)) int ExecuteErrorBox(ScriptContext* ctx, const char* line, int e, int mode) {
    char title[TEXTBUF];
    snprintf(title, sizeof title, "EXECUTE::%s", MessageText(ctx, e, 2));
    char text[TEXTBUF];
    lstrcpynA(text, line, sizeof text);
    UINT flags = MB_ICONEXCLAMATION | MB_SETFOREGROUND | (mode == 1 ? MB_OK : MB_OKCANCEL);
    if (ctx->settings.sounds && !ctx->settings.quietMode) PlayWaveForm(ctx, "SystemHand", 99);
    // (The box allows user input around itself.)
    int answer = MessageBoxOrLog(ctx, ctx->host.hostWindow, text, title, flags);
    // A box with only OK cannot be cancelled (the quiet-mode log answers
    // Cancel for every box).
    return (mode == 0 && answer == IDCANCEL) ? 0 : 1;
}

int RunExecute(StatementArgs& a) {
    ScriptContext* ctx = a.ctx;
    char* rest = SkipBlanks(ctx->token.readPos);
    if (*rest == ';') return 1;
    int32_t savedFlag = ctx->run.executeFlag;
    ctx->run.executeFlag = 1;
    ResetResult(ctx, a.result);
    int r = ExecuteStatement(ctx, a.result, a.line, int32_t(rest - a.line), a.nextPos, a.linePos, a.script,
                             a.bufferEnd, 1);
    ctx->run.executeFlag = savedFlag;
    int e = ctx->err.error;
    if (!ExecuteReports(e)) return e ? 0 : r;
    int mode = ctx->err.executeErrorMode;
    // The error is handled here: its extra text must not reach the next report.
    if (mode != 2 && !ExecuteErrorBox(ctx, ctx->run.linePointer ? ctx->run.linePointer : a.line, e, mode)) {
        ErrorInfoFree(ctx);
        SetError(ctx, CTRL_REPORTED_BY_CALLED_SCRIPT);
        ctx->err.secondaryError = 999;
        return 0;
    }
    ErrorInfoFree(ctx);
    SetError(ctx, 0);
    return 1;
}

// Kept out of line: its record array would otherwise sit in the frame of
// every statement, and statements nest with every function call.
__attribute__((noinline)) int RunCommand(StatementArgs& a, int id) {
    ScriptContext* ctx = a.ctx;
    if ((id >= HOST_ID_BASE && id <= HOST_ID_LAST) || (id >= EXTENDER_ID_BASE && id <= EXTENDER_ID_LAST)) {
        // Commands of the host and of extenders take no arguments; every
        // interface level still reads its 16 records.
        ExtenderArg none[16];
        memset(none, 0, sizeof none);
        ExtenderCall(ctx, id, a.result, nullptr, nullptr, nullptr, nullptr, nullptr, none, 0);
        return HasError(ctx) ? 0 : 1;
    }
    switch (id) {
    case KW_EXIT:
        ctx->run.singleLineIf = -1;
        SetError(ctx, CTRL_NORMAL_END);
        return 0;
    case KW_BEEP:
        MessageBeep(0xFFFFFFFF);
        MessageBeep(0);
        return 1;
    case KW_EXECUTE: return RunExecute(a);
    case KW_GOTO: return RunGoto(a);
    case KW_YIELD:
        PumpMessages(ctx);
        return HasError(ctx) ? 0 : 1;
    default: SetError(ctx, MSG_INTERNAL_ERROR_COMMAND_OR_STRUCTOP_NOT); return 0;
    }
}

int RunStructure(StatementArgs& a, int id) {
    ScriptContext* ctx = a.ctx;
    Outcome(ctx, 0);
    switch (id) {
    case KW_IF: return RunIf(a, false);
    case KW_THEN: return RunIf(a, true);
    case KW_ELSE: return RunElse(a);
    case KW_ELSEIF: return RunElseIf(a);
    case KW_WHILE: return RunWhile(a);
    case KW_SWITCH:
    case KW_SELECT: return RunSwitch(a);
    case KW_CASE: return RunCase(a);
    case KW_BREAK: return RunBreakContinue(a, true);
    case KW_CONTINUE: return RunBreakContinue(a, false);
    case KW_ENDWHILE: return RunEnd(a, KW_ENDWHILE);
    case KW_ENDSWITCH:
    case KW_ENDSELECT: return RunEnd(a, KW_ENDSWITCH);
    case KW_ENDIF: return RunEnd(a, KW_ENDIF);
    case KW_END: return RunEndKeyword(a);
    case KW_FOR: return RunFor(a);
    case KW_TO: return RunTo(a);
    case KW_NEXT:
    case KW_ENDFOR: return RunNext(a);
    case KW_FOREACH: return RunForEach(a);
    case KW_GOSUB: return RunGosub(a);
    case KW_RETURN: return RunReturn(a);
    default: SetError(ctx, MSG_INTERNAL_ERROR_COMMAND_OR_STRUCTOP_NOT); return 0;
    }
}

// The structure keywords that, with nothing after them, read no further
// token of their line.
bool ReadsNoTokens(int id) {
    switch (id) {
    case KW_ELSE:
    case KW_ENDIF:
    case KW_ENDWHILE:
    case KW_ENDSWITCH:
    case KW_ENDSELECT:
    case KW_BREAK:
    case KW_CONTINUE:
    case KW_NEXT:
    case KW_ENDFOR: return true;
    default: return false;
    }
}

// Runs a line by its plan, as ExecuteStatement would run it there. -2:
// declined, nothing changed (the line is then run by ExecuteStatement).
// zeroLater: as RunPlannedAssignment's, for a lean assignment not skipped.
inline int ExecutePlannedLine(ScriptContext* ctx, resultants* result, char* line, const LinePlan& plan,
                              int32_t* nextPos, int32_t linePos, HGLOBAL script, uint32_t bufferEnd,
                              LineCacheHint* hint, bool* zeroLater) {
    // (The compiled paths run only far above the stack's floor.)
    int32_t skip = StatementStart(ctx, linePos, script);
    if (CompiledExpr* c = plan.assignment) {
        if (!RunPlannedAssignment(ctx, c, line, result, script, !skip, zeroLater)) return -2;
        if (skip) {
            Kind(ctx, SK_SKIPPED);
            return 1;
        }
        Kind(ctx, SK_EXPRESSION);
        return HasError(ctx) || !AtStatementEnd(ctx) ? 0 : 1;
    }
    if (plan.skipOnly) {
        // What the statement's first token does in a branch being skipped.
        if (!skip) return -2;
        TokenizerStart(ctx, line);
        LineCacheScope cached(ctx, line, linePos, script, false, hint);
        get_token(ctx);
        SetError(ctx, 0);
        Kind(ctx, SK_SKIPPED);
        return 1;
    }
    int id = plan.keyword;
    // A keyword switched off is no structure keyword any more.
    if ((ctx->extend.builtinsOff[id >> 3] >> (id & 7)) & 1) return -2;
    TokenizerAfterKeyword(ctx, line, plan.keywordLen, id);
    StatementArgs a = {ctx, result, line, 0, nextPos, linePos, script, bufferEnd, 0, skip};
    // A line whose further tokens come from its plan, or that reads none,
    // needs no kept tokens (a token read without them is read as ever);
    // the Then after an If's or ElseIf's condition is read from them.
    a.compiled = plan.condition;
    if ((a.compiled && id != KW_IF && id != KW_ELSEIF) || (plan.bare && ReadsNoTokens(id)))
        return RunStructure(a, id);
    LineCacheScope cached(ctx, line, linePos, script, false, hint);
    return RunStructure(a, id);
}

}  // namespace

ReadCacheEntry* HeldEntryForGuess(ScriptContext* ctx, ReadCacheEntry*& guess, HGLOBAL script, uint32_t length,
                                  uint32_t from) {
    ReadCacheEntry* e = HeldLineEntry(ctx, script, length, from);
    guess = e;
    return e;
}

namespace {

// LineToMerge, inline for the lane's rounds.
__attribute__((always_inline)) inline ReadCacheEntry* MergeCandidate(StatementArgs& a, const StructureFrame* f,
                                                                     uint32_t from, int keyword) {
    ScriptContext* ctx = a.ctx;
    RunState& run = ctx->run;
    HGLOBAL script = a.script;
    if (a.offset != 0 || a.noRewrite || !script || run.heldScript != script || f->buffer != script ||
        !run.heldBytes || a.line != run.linePointer)
        return nullptr;
    // (The lane's other guards: below.)
    if ((ctx->host.hostHooks & 1) || run.cancelRequest) return nullptr;
    ReadCacheEntry* e = a.mergeGuess ? HeldGuessedEntry(ctx, *a.mergeGuess, script, a.bufferEnd, from)
                                     : HeldLineEntry(ctx, script, a.bufferEnd, from);
    // The lane, which passes its guess, has asked its guards and the
    // closing line's plan what they ask of the context, with nothing run
    // since; it runs only where its statement loop found room on the stack.
    bool lane = a.mergeGuess != nullptr;
    if (!e || !(lane ? PlanFitsLane(e) : PlannedLaneTakes(ctx, e))) return nullptr;
    const LinePlan& plan = e->plan;
    if (plan.assignment || plan.skipOnly || plan.keyword != keyword || !plan.condition) return nullptr;
    if (lane ? !LineCacheTablesAreNow(plan.tables, ctx) : (!LineCacheStackRoom() || !LinePlanHolds(ctx, &plan)))
        return nullptr;
    if ((ctx->extend.builtinsOff[keyword >> 3] >> (keyword & 7)) & 1) return nullptr;
    return e;
}

}  // namespace

ReadCacheEntry* LineToMerge(StatementArgs& a, const StructureFrame* f, uint32_t from, int keyword) {
    return MergeCandidate(a, f, from, keyword);
}

int StoreStringValue(ScriptContext* ctx, ValueCore* value, const char* text) {
    uint32_t off = HeapDupText(ctx, text ? text : "");
    if (!off) return 0;
    value->type = VT_Q_TEXT;
    value->text = off;
    return 1;
}

namespace {

// DrivePlannedLine's work, inline for the lane.
// clean: the line ended by EndCleanLine; resultClear: the last line was
// one the lane ran itself and ended cleanly, nothing run since: result is
// as EndCleanLine's resultClear takes it, and a line that calls nothing
// leaves the stack as that line's end found it (its returnClear).
inline int DrivePlanned(ScriptContext* ctx, resultants* result, char* line, LineCacheHint* hint, LinePlan* plan,
                        int32_t* nextPos, int32_t linePos, HGLOBAL script, uint32_t bufferEnd, bool& clean,
                        bool resultClear = false) {
    if (!LinePlanHolds(ctx, plan)) {
        // The functions changed: the plan is made again after the line runs.
        if (!ctx->trace.mode && !ctx->trace.options && !ctx->run.debugStep && ctx->settings.debugWords[0] != 12)
            LinePlanRelease(plan);
        return -2;
    }
    LineCacheNotePlanned(ctx);
    // An assignment that runs (no branch is being skipped) with no calls or
    // with lean ones reads no last result, and fills the whole value record
    // unless it declines: neither record is set to 0 first (a lean form
    // that declines sets both before the general way, and later to false).
    bool later = (plan->plainAssignment || plan->leanAssignment) && OwnsNothing(&ctx->run.lastResult) &&
                 !EnclosingSkip(ctx);
    resultants value;
    if (!later) SetValueToZero(&value);
    value.spare = 0;
    PlannedDriveStart(ctx, line, later);
    int r = ExecutePlannedLine(ctx, &value, line, *plan, nextPos, linePos, script, bufferEnd, hint,
                               later && plan->leanAssignment ? &later : nullptr);
    if (r == -2) return later ? LastResultCleared(ctx, -2) : -2;
    clean = EndCleanLine(ctx, result, value, r, resultClear, resultClear && plan->plainAssignment);
    if (clean) return r;
    if (later) LastResultCleared(ctx, r);
    return FinishDrivenLine(ctx, result, value, r, line, 0, nextPos, linePos, script, bufferEnd);
}

}  // namespace

int DrivePlannedLine(ScriptContext* ctx, resultants* result, char* line, LineCacheHint* hint, LinePlan* plan,
                     int32_t* nextPos, int32_t linePos, HGLOBAL script, uint32_t bufferEnd) {
    bool clean = false;
    return DrivePlanned(ctx, result, line, hint, plan, nextPos, linePos, script, bufferEnd, clean);
}

namespace {

// A structure line that the lane runs whole, as DrivePlanned would run it
// through the executor, without the executor's reading of the line: Next
// and EndWhile whose loop goes on with its merged first line; EndIf and
// EndSwitch; If whose condition is integer code with Then and nothing
// after it; Switch (Select) whose value is integer code ending the line.
// As DrivePlanned answers; -2 when the line is not such a line here, its
// code declines or the merge does (what was written then is what
// DrivePlanned writes again, in the same order, before it runs the line
// the executor's way).
inline bool LaneRunsWhole(const LinePlan& plan) {
    if (plan.assignment || plan.skipOnly) return false;
    switch (plan.keyword) {
    case KW_NEXT:
    case KW_ENDWHILE:
    case KW_ENDIF:
    case KW_ENDSWITCH: return plan.bare;
    case KW_IF:
    case KW_SWITCH:
    case KW_SELECT: return plan.condition != nullptr;
    default: return false;
    }
}

int LaneWholeLine(ScriptContext* ctx, resultants* result, char* line, ReadCacheEntry* entry, int32_t* nextPos,
                  int32_t linePos, HGLOBAL script, uint32_t bufferEnd, bool& clean, bool resultClear) {
    const LinePlan& plan = entry->plan;
    RunState& run = ctx->run;
    int id = plan.keyword;
    int d = run.depth;
    // (A last result that owns something is let go the general way, before the test.)
    if (ctx->err.error || !OwnsNothing(&run.lastResult) || !LinePlanHolds(ctx, &plan) ||
        ((ctx->extend.builtinsOff[id >> 3] >> (id & 7)) & 1))
        return -2;
    // The statement's value; its test (pure integer code) comes first, as
    // nothing written before it can change it.
    resultants value;
    SetValueToZero(&value);
    value.spare = 0;
    StructureFrame* top = nullptr;
    if (id == KW_NEXT || id == KW_ENDWHILE || id == KW_ENDIF || id == KW_ENDSWITCH) {
        // The frame it ends or repeats, running; the depth it leaves.
        if (d <= 0 || d > MAX_FRAMES + 1) return -2;
        top = &run.stack[d - 1];
        int kind = top->kind;
        bool fits = id == KW_NEXT       ? kind == FRAME_FOR
                    : id == KW_ENDWHILE ? kind == FRAME_WHILE
                    : id == KW_ENDIF    ? kind == FRAME_IF || kind == FRAME_ELSE
                                        : kind == FRAME_SWITCH;
        bool stays = id == KW_NEXT || id == KW_ENDWHILE;
        if (!fits || top->skip != SKIP_NONE || ReturnFilledAt(ctx, stays ? d : d - 1)) return -2;
    } else {
        // (A frame pushed past the stack's limit is the executor's error.)
        if (d < 0 || d >= MAX_FRAMES || ReturnFilledAt(ctx, d + 1)) return -2;
        if (!(id == KW_IF ? RunCompiledThenTest(ctx, plan.condition, &value)
                          : RunCompiledTest(ctx, plan.condition, &value)))
            return -2;
    }
    // DrivePlanned's start and the executor's (not skipping: the lane's).
    // (None of these lines reads the last result, which owns nothing.)
    PlannedDriveStart(ctx, line, true);
    StatementStart(ctx, linePos, script);
    TokenizerAfterKeyword(ctx, line, plan.keywordLen, id);
    Outcome(ctx, 0);
    // The statement, as RunNext, RunEnd, RunIf or RunSwitch runs it here.
    if (top) {
        run.singleLineIf = -1;
        Kind(ctx, SK_END);
        // (The statement's value record is the line's, as the executor's.)
        StatementArgs a = {ctx, &value, line, 0, nextPos, linePos, script, bufferEnd, 0, 0};
        a.mergeGuess = &entry->merged;
        if (id == KW_NEXT) {
            // (MergedToLine, inline: the frame is a For frame.)
            uint32_t from = uint32_t(top->resume);
            ReadCacheEntry* to = MergeCandidate(a, top, from, KW_TO);
            if (!to || !MergeToLine(ctx, top, to, from, nextPos)) return LastResultCleared(ctx, -2);
        } else if (id == KW_ENDWHILE) {
            if (!MergedWhileLine(a, top)) return LastResultCleared(ctx, -2);
        } else {
            PopFrame(ctx, id == KW_ENDSWITCH);
        }
    } else if (id == KW_IF) {
        ReadCompiledEnd(ctx, plan.condition, line);
        int truth = value.ival != 0;
        Outcome(ctx, truth);
        Kind(ctx, SK_BLOCK_IF);
        run.singleLineIf = -1;
        PushFrame(ctx, FRAME_IF, linePos, linePos, script, truth ? SKIP_NONE : SKIP_BRANCH, NESTING_KEEP);
    } else {
        run.singleLineIf = -1;
        Kind(ctx, SK_SWITCH);
        ReadCompiledEnd(ctx, plan.condition, line);
        uint32_t v = uint32_t(value.ival);
        StructureFrame* f = PushFrame(ctx, FRAME_SWITCH, int32_t(v >> 16), linePos, script, SKIP_BRANCH, NESTING_SET);
        f->loopVariable = int16_t(v & 0xFFFF);
    }
    LineCacheNotePlanned(ctx);
    clean = EndCleanLine(ctx, result, value, 1, resultClear);
    if (clean) return 1;
    LastResultCleared(ctx, 1);
    return FinishDrivenLine(ctx, result, value, 1, line, 0, nextPos, linePos, script, bufferEnd);
}

// What the statement loop does for a line before it is driven.
inline void BeforeLaneLine(ScriptContext* ctx, int32_t lineStart, HGLOBAL script) {
    if (ctx->udf.runningFunction < 0) ctx->token.pendingAssign = -1;
    else ClearPendingAssignTarget(ctx);
    ctx->run.lineStart = lineStart;
    ctx->run.runningScript = script;
    ctx->run.lineFunction = ctx->udf.runningFunction;
}

}  // namespace

int RunPlannedLane(ScriptContext* ctx, resultants* result, char* line, ReadCacheEntry*& entry, uint8_t& classes,
                   int32_t& readFrom, int32_t* lineStart, int32_t* position, HGLOBAL script, uint32_t length) {
    // Whether the last line was one the lane ran itself and ended cleanly
    // (DrivePlanned's resultClear): not after a pass.
    bool resultClear = false;
    for (;;) {
        BeforeLaneLine(ctx, *lineStart, script);
        bool clean = false;
        // (Lines of a branch being skipped may pass in runs: skip_runs.h.)
        int r;
        if (EnclosingSkip(ctx) || SkipRunMayOpen(entry->plan)) {
            r = DriveSkippedLines(ctx, result, line, entry, position, lineStart, script, length, readFrom, clean);
            resultClear = false;
        } else {
            r = LaneRunsWhole(entry->plan)
                    ? LaneWholeLine(ctx, result, line, entry, position, *lineStart, script, length, clean, resultClear)
                    : -2;
            if (r == -2)
                r = DrivePlanned(ctx, result, line, &entry->lineHint, &entry->plan, position, *lineStart, script,
                                 length, clean, resultClear);
            resultClear = clean;
        }
        // A run passed without its first line's entry: the guess of the
        // next line is the run's.
        ReadCacheEntry** passed = nullptr;
        bool looked;
        // Whether the lane's guards were found clear after the line (a pass
        // changes none of what they ask).
        bool guardsClear = false;
        for (;;) {
            // A line that did not end cleanly leaves its value in result, and
            // the loop decides; so does one after which the loop would look at
            // the clock, let the script go or stop. (A clean end leaves the
            // result clear, with nothing returned at this level.)
            if (!clean || ctx->run.heldScript != script || !ctx->run.heldBytes || (ctx->host.hostHooks & 1)) return r;
            // The loop's look at the clock after every few quiet lines; a
            // dispatch lets the script go, and the loop then goes on.
            // (A line the lane hands back is counted by the loop.)
            looked = ctx->run.quietLines + 1 >= kQuietLinesPerClockLook;
            if (looked) {
                ctx->run.quietLines = 0;
                if (LinePumpDue(ctx)) {
                    ReleaseHeldScript(ctx);
                    PumpLineMessages(ctx);
                    return r;
                }
            }
            if (ctx->run.cancelRequest) return r;
            // Lines being skipped from here may pass as a known run at once,
            // the line just run counted as the lane counts it.
            if (!EnclosingSkip(ctx) || !LaneGuardsClear(ctx)) break;
            guardsClear = true;
            if (!looked) ++ctx->run.quietLines;
            ReadCacheEntry** guess =
                PassSkippedRun(ctx, result, line, position, lineStart, script, length, uint32_t(*position));
            if (!guess) {
                if (!looked) --ctx->run.quietLines;
                break;
            }
            // What the loop does before the run's first line (nothing of the
            // pass reads it; its line start is the run's last, as the pass
            // left it).
            BeforeLaneLine(ctx, *lineStart, script);
            r = 1;
            passed = guess;
            resultClear = false;
        }
        // The next line, when the read cache has it as it reads now and the
        // lane takes it (else the loop reads it itself).
        uint32_t from = uint32_t(*position);
        ReadCacheEntry* e = passed ? HeldGuessedEntry(ctx, *passed, script, length, from)
                                   : HeldNextEntry(ctx, entry, script, length, from);
        if (!e || !(guardsClear ? PlanFitsLane(e) : PlannedLaneTakes(ctx, e))) return r;
        if (!looked) ++ctx->run.quietLines;
        // The loop's read.
        ReadCacheCopyText(e, line);
        readFrom = int32_t(from);
        *lineStart = int32_t(from + e->skip);
        *position = int32_t(from + e->advance);
        classes = e->classes;
        entry = e;
    }
}


int ExecuteStatement(ScriptContext* ctx, resultants* result, char* line, int32_t statementOffset, int32_t* nextPos,
                     int32_t linePos, HGLOBAL script, uint32_t bufferEnd, int noRewrite, LineCacheHint* hint) {
    // Then, Else and Execute run the rest of a line through here again;
    // that recursion is bounded by the line length, but the native stack is
    // guarded all the same.
    if (EvalStackExhausted(ctx)) return 0;
    int32_t skip = StatementStart(ctx, linePos, script);
    StatementArgs a = {ctx, result, line, statementOffset, nextPos, linePos, script, bufferEnd, noRewrite, skip};
    char* start = line + statementOffset;
    uint8_t first = uint8_t(*start);
    if (first == 0x9F || first == 0x9E) return RunJumpMarker(a);

    TokenizerStart(ctx, start);
    // A substituted line is read afresh unless its text is kept already.
    LineCacheScope cached(ctx, line, linePos, script, noRewrite != 0, hint);
    int pointerPrefix = TokenizerPointerPrefix(ctx);

    get_token(ctx);
    if (HasError(ctx)) {
        if (!skip) return 0;
        // In a skipped branch a bad token is an expression statement, which
        // is not evaluated.
        SetError(ctx, 0);
        Kind(ctx, SK_SKIPPED);
        return 1;
    }
    if (ctx->token.kind == TK_END) {
        SetError(ctx, MSG_MISSING_OR_INCOMPLETE_STATEMENT);
        return 0;
    }
    uint32_t kind = ctx->token.kind == TK_KEYWORD ? KeywordKindOf(ctx, ctx->token.id) : KK_NONE;
    if (ctx->token.kind != TK_KEYWORD || (kind != KK_STRUCTURE && kind != KK_COMMAND)) {
        if (skip) {
            Kind(ctx, SK_SKIPPED);
            return 1;
        }
        Kind(ctx, SK_EXPRESSION);
        CompiledExpr* c = !pointerPrefix && ctx->token.kind == TK_VARIABLE
                              ? LineCacheCompiled(ctx, ctx->token.start, CK_ASSIGNMENT)
                              : nullptr;
        if (!c || !RunCompiledAssignment(ctx, c, line, result, script))
            ProcessSubExpression(ctx, result, 1, pointerPrefix, script);
        return HasError(ctx) || !AtStatementEnd(ctx) ? 0 : 1;
    }
    if (kind == KK_COMMAND) {
        if (skip) {
            Kind(ctx, SK_SKIPPED);
            return 1;
        }
        return RunCommand(a, ctx->token.id);
    }
    return RunStructure(a, ctx->token.id);
}
