// for_loops.cpp: the For and ForEach loops. A For line pushes its frame and
// makes the first test; Next sends the statement loop back to the character
// before To, so the line read from there is the To test, which adds the step
// and tests again; the start, limit and step come from the line's compiled
// integer code when it has it, and all-integer loops count without value
// records. ForEach walks a COM collection or safe array through the
// COM services, or the cells of an array in row-major order; an array (or a
// collection that no variable holds) is kept between rounds in a temporary
// collection variable.
#include "engine/array_store.h"
#include "engine/charclass.h"
#include "engine/compiled_expr.h"
#include "engine/line_cache.h"
#include "engine/merged_to.h"
#include "engine/pump.h"
#include "engine/read_cache.h"
#include "engine/script_hold.h"
#include "engine/errors.h"
#include "engine/expression.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/script_text.h"
#include "engine/statement_exec.h"
#include "engine/statement_forms.h"
#include "engine/statement_loop.h"
#include "engine/values.h"
#include "com/com_services.h"

#include <stdio.h>
#include <string.h>

namespace {

const uint32_t kNumberBits = VT_Q_INT | VT_Q_FLOAT;

inline void Kind(ScriptContext* ctx, int kind) { ctx->run.statementKind = kind; }

// Makes v hold only its number (converting a text or variant): true, or
// false with the error word set (3361 when it is no number).
bool NumberOnly(ScriptContext* ctx, resultants* v) {
    if (v->type & VT_Q_ARRAY) {
        SetError(ctx, MSG_FOR_ERROR_FOR_COUNTERS_MUST_BE_NUMBERS);
        return false;
    }
    if (!(v->type & kNumberBits) && !ValueToInteger(ctx, v, 0) && !HasError(ctx) && !ValueToFloat(ctx, v)) {
        if (!HasError(ctx)) SetError(ctx, MSG_FOR_ERROR_FOR_COUNTERS_MUST_BE_NUMBERS);
        return false;
    }
    if (HasError(ctx)) return false;
    uint32_t keep = v->type & kNumberBits;
    int32_t i = v->ival;
    double d = v->fval;
    ReleaseValue(ctx, v, 0, VK_VALUE | VM_KEEPARRAY);
    InitValue(ctx, v, VK_VALUE, i);
    v->fval = d;
    v->type = keep;
    return true;
}

// The same for the loop variable's own entry.
bool EntryNumberOnly(ScriptContext* ctx, int index) {
    if (index <= 0 || index >= ctx->vars.count) {
        SetError(ctx, MSG_FOR_ERROR_FOR_COUNTERS_MUST_BE_NUMBERS);
        return false;
    }
    ValueCore& v = ctx->host.varTable[index].value;
    if ((v.type & VT_Q_ARRAY) ||
        (!(v.type & kNumberBits) && !ValueToInteger(ctx, &v, 0) && !HasError(ctx) && !ValueToFloat(ctx, &v))) {
        if (!HasError(ctx)) SetError(ctx, MSG_FOR_ERROR_FOR_COUNTERS_MUST_BE_NUMBERS);
        return false;
    }
    if (HasError(ctx)) return false;
    uint32_t keep = v.type & kNumberBits;
    int32_t i = v.ival;
    double d = v.fval;
    ReleaseValue(ctx, &v, index, VK_VAR);
    InitValue(ctx, &v, VK_VAR, i);
    v.fval = d;
    v.type = keep;
    return true;
}

// Evaluates an operand from the token after the current one.
bool EvalOperandAfter(ScriptContext* ctx, resultants* v) {
    get_token(ctx);
    if (HasError(ctx)) return false;
    EvalLogical(ctx, v);
    return !HasError(ctx);
}

// The same through the line's compiled integer code when it has one that
// takes the operand (it declines, having read nothing, on anything else).
// 0: failed with the error word set; 1: evaluated; 2: a plain integer of
// the compiled code, which NumberOnly would leave as it is.
int ForOperandAfter(StatementArgs& a, resultants* v) {
    ScriptContext* ctx = a.ctx;
    // (A line's plan may hand in the code of its first operand.)
    CompiledExpr* c = a.compiled ? a.compiled : LineCacheCompiled(ctx, ctx->token.readPos, CK_FOR_OPERAND);
    a.compiled = nullptr;
    if (c && RunCompiledCondition(ctx, c, a.line, v)) return HasError(ctx) ? 0 : 2;
    return EvalOperandAfter(ctx, v) ? 1 : 0;
}

// The loop variable's entry as EntryNumberOnly leaves a plain integer:
// only its COM part is cleared.
inline bool PlainIntEntry(ScriptContext* ctx, int index) {
    if (index <= 0 || index >= ctx->vars.count) return false;
    ValueCore& v = ctx->host.varTable[index].value;
    if (v.type != VT_Q_INT || v.text || v.wide) return false;
    memset(&v.variant, 0, sizeof v.variant);
    v.variant.vt = VT_EMPTY;
    return true;
}

// The line of the buffer at pos as written (before substitution).
void ReadBufferLine(ScriptContext* ctx, HGLOBAL script, int32_t pos, char* out, int size) {
    out[0] = 0;
    const uint8_t* buf = script && pos >= 0 ? static_cast<const uint8_t*>(GlobalLock(script)) : nullptr;
    if (!buf) return;
    SIZE_T length = GlobalSize(script);
    uint32_t key = ScriptKeyOffset(ctx);
    int n = 0;
    for (SIZE_T p = SIZE_T(pos); p < length && n < size - 1; ++p) {
        uint8_t c = UnscrambleByte(buf[p], key + uint32_t(p));
        if (c == 0 || c == '\n' || c == 26) break;
        out[n++] = char(c);
    }
    out[n] = 0;
    GlobalUnlock(script);
}

bool IsNameChar(uint8_t c) { return IsWordByte(c) || c == '.'; }

// Offset of the first word "to" of a line as written, outside quotes and
// %names%; -1 when there is none.
int FindToWord(const char* s) {
    char quote = 0;
    for (int i = 0; s[i]; ++i) {
        char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'' || c == '`') {
            quote = c;
            continue;
        }
        if (c == '%') {
            if (s[i + 1] == '%') {
                ++i;
                continue;
            }
            int j = i + 1;
            while (s[j] && s[j] != '%') ++j;
            if (!s[j]) return -1;
            i = j;
            continue;
        }
        if ((c == 't' || c == 'T') && (s[i + 1] == 'o' || s[i + 1] == 'O') && !IsNameChar(uint8_t(s[i + 2])) &&
            (i == 0 || !IsNameChar(uint8_t(s[i - 1]))))
            return i;
    }
    return -1;
}

// Where Next sends the loop back to: the character before To in the line
// as it stands in the buffer (a substitution may have moved To in the text
// that ran).
int32_t ForResumePosition(StatementArgs& a, int32_t toOffset) {
    const char* text = a.line;
    char raw[TEXTBUF];
    if (a.noRewrite) {
        ReadBufferLine(a.ctx, a.script, a.linePos, raw, sizeof raw);
        if (strcmp(raw, a.line) != 0) {
            int at = FindToWord(raw);
            if (at >= 0) {
                toOffset = at;
                text = raw;
            }
        }
    }
    // Reading resumes at the blank before To; a To written straight after
    // an operand resumes at To itself, so that the operand is not read.
    if (toOffset > 0 && (text[toOffset - 1] == ' ' || text[toOffset - 1] == '\t')) return a.linePos + toOffset - 1;
    return a.linePos + toOffset;
}

// The loop test of a For frame: limit, optional By step, and (on the To
// line) the step added to the loop variable.
int ForTest(StatementArgs& a, StructureFrame* f, bool addStep) {
    ScriptContext* ctx = a.ctx;
    resultants limit, step;
    ClearValue(&limit);
    ClearValue(&step);
    int r = 0, got;
    int index = uint16_t(f->loopVariable);
    bool negative = false;
    got = ForOperandAfter(a, &limit);
    if (!got || (got == 1 && !NumberOnly(ctx, &limit))) goto done;
    if (!PlainIntEntry(ctx, index) && !EntryNumberOnly(ctx, index)) goto done;
    if (ctx->token.kind == TK_END) {
        step.ival = 1;
    } else if (ctx->token.kind == TK_KEYWORD && ctx->token.id == KW_BY) {
        got = ForOperandAfter(a, &step);
        if (!got) goto done;
        if (ctx->token.kind != TK_END) {
            ErrorWithInfo(ctx, MSG_EXPRESSION_CONTINUES_PAST_EXPECTED_END, MSG_CHECK_FOR_EXTRA_ON_END_OR_MISSING);
            goto done;
        }
        if (got == 1 && !NumberOnly(ctx, &step)) goto done;
    } else {
        ErrorWithInfo(ctx, MSG_EXPRESSION_CONTINUES_PAST_EXPECTED_END, MSG_CHECK_FOR_EXTRA_ON_END_OR_MISSING);
        goto done;
    }
    // The sign comes from the integer form when there is one.
    negative = (step.type & VT_Q_INT) ? step.ival < 0 : step.fval < 0.0;
    if (limit.type == VT_Q_INT && step.type == VT_Q_INT && !PendingMathError) {
        // All integers: the wrapping sum and the compare of the general
        // path below, without its value records.
        ValueCore& var = ctx->host.varTable[index].value;
        if (var.type == VT_Q_INT) {
            int32_t current = var.ival;
            if (addStep) {
                current = int32_t(uint32_t(current) + uint32_t(step.ival));
                var.ival = current;
                var.fval = 0.0;
            }
            limit.ival = negative ? limit.ival <= current : limit.ival >= current;
            limit.fval = 0.0;
            goto tested;
        }
    }
    {
        ValueCore& var = ctx->host.varTable[index].value;
        resultants current;
        ClearValue(&current);
        current.ival = var.ival;
        current.fval = var.fval;
        current.type = var.type;
        if (addStep) {
            if (!ApplyBinaryOp(ctx, KW_PLUS, &current, &step)) goto done;
            var.ival = current.ival;
            var.fval = current.fval;
            var.type = current.type & kNumberBits;
        }
        CompareValues(ctx, negative ? KW_LE : KW_GE, &limit, &current, 1, 0);
        if (HasError(ctx)) goto done;
    }
tested:
    ctx->run.statementOutcome = limit.ival != 0;
    // A finished loop skips its body down to Next.
    f->skip = limit.ival ? SKIP_NONE : SKIP_BRANCH;
    r = 1;
done:
    // A failed test ends the loop too, so that an error passed over by the
    // error mode cannot make it run for ever.
    if (!r) f->skip = SKIP_BRANCH;
    // (Plain integers hold nothing to let go of.)
    if ((limit.type & ~uint32_t(VT_Q_INT)) || limit.wide) ReleaseValue(ctx, &limit, 0, VK_VALUE | VM_KEEPARRAY);
    if ((step.type & ~uint32_t(VT_Q_INT)) || step.wide) ReleaseValue(ctx, &step, 0, VK_VALUE | VM_KEEPARRAY);
    return r;
}

// ---- ForEach ----

bool IsLiveTemp(ScriptContext* ctx, uint32_t index) {
    return index > 0 && index < ctx->vars.count && (ctx->host.varTable[index].value.type & VT_Q_FOREACH);
}

// The collection text kept in a temporary collection variable. An array
// keeps its block where a text would be, so there the text is in the wide
// slot (as an ANSI heap text; released with the value).
const char* TempText(ScriptContext* ctx, const ValueCore& v) {
    uint32_t off = (v.type & VT_Q_ARRAY) ? v.wide : ((v.type & VT_Q_TEXT) ? v.text : 0);
    return off ? HeapPtr(ctx, off) : nullptr;
}

// Appends to text the text of the variable that a "*name.member" collection
// expression points through, so that a changed pointer makes a new loop.
void ParseForEachTarget(ScriptContext* ctx, char* text, int size) {
    const char* star = strchr(text, '*');
    if (!star) return;
    const char* p = star + 1;
    while (*p == ' ' || *p == '\t') ++p;
    const char* dot = strchr(p, '.');
    if (!dot) return;
    const char* bracket = strchr(p, '[');
    const char* end = (bracket && bracket < dot) ? bracket : dot;
    char name[32];
    int n = int(end - p);
    if (n <= 0 || n > 30) return;
    memcpy(name, p, size_t(n));
    name[n] = 0;
    int i = FindVarIndex(ctx, name);
    if (i == NO_VAR_INDEX) return;
    const ValueCore& v = ctx->host.varTable[i].value;
    if (!(v.type & VT_Q_TEXT) || (v.type & VT_Q_ARRAY) || !v.text) return;
    const char* t = HeapPtr(ctx, v.text);
    size_t have = strlen(text);
    if (!t[0] || have + 1 >= size_t(size)) return;
    lstrcpynA(text + have, t, int(size_t(size) - have));
}

// A temporary collection variable for the frame at depth index; its number
// lies above every 16-bit identity, one name per nesting level.
int MakeTempVar(ScriptContext* ctx, int frameIndex) {
    char name[32];
    snprintf(name, sizeof name, "@tempcolvar%d", 65536 + frameIndex);
    if (!SetVarByName(ctx, name, nullptr, 0, VT_Q_INT)) return -1;
    int i = FindVarIndex(ctx, name);
    return i == NO_VAR_INDEX ? -1 : i;
}

// Keeps an array in a temporary collection variable (as a holder), with
// the walk's position 0 in its integer field.
int KeepArray(ScriptContext* ctx, resultants* coll, const char* text, int frameIndex) {
    int i = MakeTempVar(ctx, frameIndex);
    if (i < 0) return -1;
    uint32_t copy = HeapDupText(ctx, text);
    if (!copy) {
        DropTempColVar(ctx, i);
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return -1;
    }
    ValueCore& v = ctx->host.varTable[i].value;
    v.type = VT_Q_ARRAY | VT_Q_FOREACH;
    v.text = coll->text;
    v.wide = copy;
    v.ival = 0;
    ArrayAddHolder(ArrayOf(&v));
    return i;
}

// Moves a collection that no variable holds into a temporary collection
// variable; coll becomes a view of that variable.
int KeepCollection(ScriptContext* ctx, resultants* coll, const char* text, int frameIndex) {
    if (coll->variable == QEL_CELL_VAR && (coll->type & VT_Q_VARIANT)) {
        // A cell's variant stays the cell's: the variable gets its own copy.
        resultants cell = *coll;
        ComVariantCopy(ctx, coll->type, &cell, coll);
        if (HasError(ctx)) return -1;
    }
    // Only the COM value and an array are kept.
    if ((coll->type & VT_Q_TEXT) && coll->text) VFree(ctx, coll->text);
    if (coll->wide) VFree(ctx, coll->wide);
    coll->text = 0;
    coll->wide = 0;
    coll->type &= ~(VT_Q_TEXT | VT_Q_WIDE);
    int i = MakeTempVar(ctx, frameIndex);
    uint32_t copy = i < 0 ? 0 : HeapDupText(ctx, text);
    if (!copy) {
        if (i >= 0) {
            DropTempColVar(ctx, i);
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        }
        ReleaseValue(ctx, coll, 0, VK_VALUE);
        return -1;
    }
    ValueCore& v = ctx->host.varTable[i].value;
    memcpy(&v, static_cast<ValueCore*>(coll), sizeof v);
    v.type |= VT_Q_FOREACH | VT_Q_TEXT;
    v.text = copy;
    ClearValue(coll);
    CopyValue(ctx, &v, coll, i, VK_VAR | VD_VALUE);
    return i;
}

// The next cell of an array kept in the temporary variable: 1 when the loop
// variable received it, 0 at the end (or with an error set).
int ArrayNext(ScriptContext* ctx, int collIndex, int loopIndex) {
    ValueCore& holder = ctx->host.varTable[collIndex].value;
    ArrayBlockHeader* b = ArrayOf(&holder);
    uint32_t pos = uint32_t(holder.ival);
    if (!b || pos >= b->cellCount) return 0;
    ValueCore* cell = ArrayCells(b) + pos;
    holder.ival = int32_t(pos + 1);
    if (cell->type == 0) {
        SetError(ctx, MSG_UNINITIALIZED_ARRAY_ELEMENT);
        return 0;
    }
    if (loopIndex <= 0 || loopIndex >= ctx->vars.count) {
        SetError(ctx, MSG_UNDEFINED_VARIABLE_OR_FUNCTION);
        return 0;
    }
    ValueCore& v = ctx->host.varTable[loopIndex].value;
    ReleaseValue(ctx, &v, loopIndex, VK_VAR);
    InitValue(ctx, &v, VK_VAR, 0);
    if (!CopyValue(ctx, cell, &v, loopIndex, VK_CELL | VD_VAR | VM_KEEPARRAY)) {
        InitValue(ctx, &v, VK_VAR, 0);
        return 0;
    }
    v.type &= ~VT_Q_FOREACH;
    if ((v.type & VT_Q_ARRAY) && v.text) ArrayAddHolder(ArrayOf(&v));
    if (v.type & VT_Q_VARIANT) ComVariantCopy(ctx, v.type, cell, &v);
    return HasError(ctx) ? 0 : 1;
}

}  // namespace

// Next of a For loop whose To line would run next by its plan, with an
// integer limit and no step, and would pass its test: that line's run, and
// what the statement loop does between the two lines, are made here, so
// that the loop goes on with the body's first line (the counter counted,
// the line counted as planned, the clock looked at as often). Anything
// else (the line changed or not kept, a buffer let go since, which outside
// code could have changed, a counter that is no plain integer, the last
// round, a dispatch or cancel due between the lines, hooks or a watcher)
// leaves everything as it was: false, and the To line runs as ever.
bool MergedToLine(StatementArgs& a, StructureFrame* f) {
    if (f->kind != FRAME_FOR) return false;
    // The To line as the statement loop would read it and find its plan.
    uint32_t from = uint32_t(f->resume);
    ReadCacheEntry* e = LineToMerge(a, f, from, KW_TO);
    return e && MergeToLine(a.ctx, f, e, from, a.nextPos);
}

void DropTempColVar(ScriptContext* ctx, int index) {
    if (!ctx->host.varTable || !IsLiveTemp(ctx, uint32_t(index))) return;
    VarEntry& e = ctx->host.varTable[index];
    ReleaseValue(ctx, &e.value, index, VK_VAR);
    memset(&e, 0, sizeof e);
    if (index == ctx->vars.count - 1) --ctx->vars.count;
}

int RunFor(StatementArgs& a) {
    ScriptContext* ctx = a.ctx;
    if (a.skip) {
        Kind(ctx, 2);
        StructureFrame* f = PushFrame(ctx, FRAME_FOR, 0, 0, nullptr, SKIP_ALL, NESTING_SET);
        if (f) f->function = -1;
        return HasError(ctx) ? 0 : 1;
    }
    ctx->run.singleLineIf = -1;
    Kind(ctx, 8);
    get_token(ctx);
    if (HasError(ctx)) return 0;
    if (ctx->token.kind == TK_END) {
        SetError(ctx, MSG_MISSING_OR_INCOMPLETE_STATEMENT);
        return 0;
    }
    if (ctx->token.kind != TK_VARIABLE) {
        SetError(ctx, MSG_FOR_ERROR_BAD_SYNTAX_E_G_FOR);
        return 0;
    }
    int index = CurrentVariableIndex(ctx);
    if (index == NO_VAR_INDEX) {
        SetError(ctx, MSG_UNDEFINED_VARIABLE_OR_FUNCTION);
        return 0;
    }
    get_token(ctx);
    if (HasError(ctx)) return 0;
    if (ctx->token.kind != TK_KEYWORD || ctx->token.id != KW_ASSIGN) {
        SetError(ctx, MSG_FOR_ERROR_BAD_SYNTAX_E_G_FOR);
        return 0;
    }
    resultants start;
    ClearValue(&start);
    int got = ForOperandAfter(a, &start);
    if (!got || (got == 1 && !NumberOnly(ctx, &start))) {
        ReleaseValue(ctx, &start, 0, VK_VALUE | VM_KEEPARRAY);
        return 0;
    }
    ValueCore& var = ctx->host.varTable[index].value;
    ReleaseValue(ctx, &var, index, VK_VAR);
    InitValue(ctx, &var, VK_VAR, start.ival);
    var.fval = start.fval;
    var.type = start.type & kNumberBits;
    if (ctx->token.kind != TK_KEYWORD || ctx->token.id != KW_TO) {
        SetError(ctx, MSG_FOR_ERROR_BAD_SYNTAX_E_G_FOR);
        return 0;
    }
    int32_t toOffset = int32_t(ctx->token.start - a.line);
    StructureFrame* f =
        PushFrame(ctx, FRAME_FOR, ForResumePosition(a, toOffset), a.linePos, a.script, SKIP_NONE, NESTING_SET);
    if (HasError(ctx) || !f) return 0;
    f->loopVariable = int16_t(index);
    return ForTest(a, f, false);
}

int RunTo(StatementArgs& a) {
    ScriptContext* ctx = a.ctx;
    ctx->run.singleLineIf = -1;
    Kind(ctx, 8);
    StructureFrame* f = TopFrame(ctx);
    if (!f || f->kind != FRAME_FOR) {
        SetError(ctx, MSG_MISPLACED_TO_FOUND_WITHOUT_DOFOR);
        return 0;
    }
    if (a.skip) {
        Kind(ctx, 2);
        return 1;
    }
    return ForTest(a, f, true);
}

int RunNext(StatementArgs& a) {
    ScriptContext* ctx = a.ctx;
    ctx->run.singleLineIf = -1;
    Kind(ctx, 4);
    StructureFrame* f = TopFrame(ctx);
    if (!f) {
        SetError(ctx, MSG_END_ERROR_NO_MATCHING_END_FOUND);
        return 0;
    }
    if (f->kind != FRAME_FOR && f->kind != FRAME_FOREACH) {
        SetError(ctx, MSG_END_ERROR_NO_MATCH_FOUND);
        return 0;
    }
    if (f->kind == FRAME_FOREACH && (f->skip & SKIP_BREAK)) {
        uint32_t c = f->collectionVariable;
        if (c > 0 && c < ctx->vars.count && !(ctx->host.varTable[c].value.type & VT_Q_ARRAY)) {
            // A walk left early starts from its first element next time.
            resultants copy;
            ClearValue(&copy);
            if (CopyValue(ctx, &ctx->host.varTable[c].value, &copy, int(c), VK_VAR | VD_VALUE | VM_KEEPARRAY)) {
                ForEachComReset(ctx, &copy);
                ReleaseValue(ctx, &copy, 0, VK_VALUE | VM_KEEPARRAY);
            }
        }
        DropTempColVar(ctx, int(c));
        f->collectionVariable = 0;
    }
    if (f->skip == SKIP_NONE || f->skip == SKIP_CONTINUE) {
        if (MergedToLine(a, f)) return 1;
        *a.nextPos = f->resume;
        f->skip = SKIP_NONE;
        return 1;
    }
    PopFrame(ctx, true);
    return 1;
}

// A walk step that met an error ends the loop (its body is skipped down to
// Next), so that an error passed over by the error mode cannot make it start
// the walk again for ever.
static int EndForEach(StructureFrame* f) {
    f->skip = SKIP_BRANCH;
    return 0;
}

int RunForEach(StatementArgs& a) {
    ScriptContext* ctx = a.ctx;
    StructureFrame* top = TopFrame(ctx);
    bool reentry = top && top->kind == FRAME_FOREACH && top->resume == a.linePos && top->buffer == a.script;
    if (!reentry && a.skip) {
        Kind(ctx, 2);
        PushFrame(ctx, FRAME_FOREACH, a.linePos, a.linePos, a.script, SKIP_ALL, NESTING_SET);
        return HasError(ctx) ? 0 : 1;
    }
    ctx->run.singleLineIf = -1;
    Kind(ctx, 8);
    get_token(ctx);
    if (HasError(ctx)) return 0;
    StructureFrame* f = top;
    if (!reentry) {
        if (ctx->token.kind == TK_END) {
            SetError(ctx, MSG_MISSING_OR_INCOMPLETE_STATEMENT);
            return 0;
        }
        if (ctx->token.kind != TK_VARIABLE) {
            SetError(ctx, MSG_FOREACH_ERROR_BAD_SYNTAX_EG_FOREACH_X);
            return 0;
        }
        int index = CurrentVariableIndex(ctx);
        if (index == NO_VAR_INDEX) {
            SetError(ctx, MSG_UNDEFINED_VARIABLE_OR_FUNCTION);
            return 0;
        }
        f = PushFrame(ctx, FRAME_FOREACH, a.linePos, a.linePos, a.script, uint8_t(a.skip), NESTING_SET);
        if (HasError(ctx) || !f) return 0;
        f->loopVariable = int16_t(index);
        f->collectionVariable = 0;
    }
    int frameIndex = int(f - ctx->run.stack);

    // "in" (no keyword: read as text, so that no variable of that name is made).
    char* p = SkipBlanks(ctx->token.readPos ? ctx->token.readPos : a.line + a.offset);
    if (!((p[0] == 'i' || p[0] == 'I') && (p[1] == 'n' || p[1] == 'N') && !IsNameChar(uint8_t(p[2])))) {
        SetError(ctx, MSG_FOREACH_ERROR_BAD_SYNTAX_EG_FOREACH_X);
        return EndForEach(f);
    }
    p = SkipBlanks(p + 2);
    ctx->token.readPos = p;
    char text[TEXTBUF];
    lstrcpynA(text, p, MAX_LINE + 1);
    get_token(ctx);
    if (HasError(ctx)) return EndForEach(f);
    if (ctx->token.kind == TK_END) {
        SetError(ctx, MSG_FOREACH_ERROR_BAD_SYNTAX_EG_FOREACH_X);
        return EndForEach(f);
    }
    if (*p == '*') ParseForEachTarget(ctx, text, sizeof text);

    resultants coll;
    ClearValue(&coll);
    bool view = false;  // coll only shows the temporary variable's value
    uint32_t kept = f->collectionVariable;
    if (reentry && IsLiveTemp(ctx, kept)) {
        const ValueCore& v = ctx->host.varTable[kept].value;
        const char* old = TempText(ctx, v);
        if (old && lstrcmpiA(old, text) == 0) {
            CopyValue(ctx, &v, &coll, int(kept), VK_VAR | VD_VALUE);
            view = true;
        } else {
            DropTempColVar(ctx, int(kept));
            f->collectionVariable = 0;
        }
    }
    if (!view) {
        EvalLogical(ctx, &coll);
        if (!HasError(ctx) && ctx->token.kind != TK_END) ErrorWithInfo(ctx, MSG_EXPRESSION_CONTINUES_PAST_EXPECTED_END, MSG_CHECK_FOR_EXTRA_ON_END_OR_MISSING);
        if (HasError(ctx)) {
            ReleaseValue(ctx, &coll, 0, VK_VALUE | VM_KEEPARRAY);
            return EndForEach(f);
        }
        if ((coll.type & VT_Q_ARRAY) && coll.text) {
            int i = KeepArray(ctx, &coll, text, frameIndex);
            ReleaseValue(ctx, &coll, 0, VK_VALUE | VM_KEEPARRAY);
            if (i < 0) return EndForEach(f);
            f->collectionVariable = uint32_t(i);
            CopyValue(ctx, &ctx->host.varTable[i].value, &coll, i, VK_VAR | VD_VALUE);
            view = true;
        } else if (coll.variable == QEL_NO_VAR || coll.variable == QEL_CELL_VAR) {
            int i = KeepCollection(ctx, &coll, text, frameIndex);
            if (i < 0) return EndForEach(f);
            f->collectionVariable = uint32_t(i);
            view = true;
        } else {
            f->collectionVariable = coll.variable;
        }
    }

    int got;
    uint32_t c = f->collectionVariable;
    if (IsLiveTemp(ctx, c) && (ctx->host.varTable[c].value.type & VT_Q_ARRAY)) {
        got = ArrayNext(ctx, int(c), uint16_t(f->loopVariable));
    } else {
        // The element goes into the loop variable through the result record.
        ReleaseValue(ctx, a.result, 0, VK_VALUE | VM_KEEPARRAY);
        InitValue(ctx, a.result, VK_VALUE, 0);
        a.result->variable = uint16_t(f->loopVariable);
        a.result->frame = ctx->vars.frameId;
        got = ForEachComNext(ctx, &coll, a.result);
    }
    if (!view) ReleaseValue(ctx, &coll, 0, VK_VALUE | VM_KEEPARRAY);
    if ((HasError(ctx) || !got) && IsLiveTemp(ctx, c)) {
        // The walk has ended: its temporary variable goes.
        DropTempColVar(ctx, int(c));
        f->collectionVariable = 0;
    }
    if (HasError(ctx)) return EndForEach(f);
    ctx->run.statementOutcome = got ? 1 : 0;
    // An exhausted collection skips the body down to Next.
    f->skip = got ? SKIP_NONE : SKIP_BRANCH;
    return 1;
}
