// assignment.cpp: EvalAssignment, one expression or assignment, which the
// evaluator's entry (ProcessSubExpression, eval_binary.cpp) runs. An
// assignment (a variable, an array cell or a variable reached through a
// pointer, followed by "=" or a compound operator) evaluates its right side,
// combines it with the old value for a compound operator and stores the
// result, giving the script's error handler function a chance to supply a
// replacement value when the right side fails.
#include "engine/expression.h"
#include "engine/array_store.h"
#include "engine/errors.h"
#include "engine/fast_text.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/statement_driver.h"
#include "engine/udf.h"
#include "engine/values.h"
#include "engine/var_frames.h"
#include "engine/var_pointers.h"
#include "engine/variables.h"
#include "com/com_services.h"
#include "extend/extend_services.h"
#include "textdata/strprim.h"

#include <string.h>

int IsCompoundAssignOp(int id) {
    switch (id) {
    case KW_AND_ASSIGN: case KW_MUL_ASSIGN: case KW_ADD_ASSIGN: case KW_SUB_ASSIGN: case KW_DIV_ASSIGN:
    case KW_CONCAT_ASSIGN: case KW_SHL_ASSIGN: case KW_SHR_ASSIGN: case KW_XOR_ASSIGN: case KW_MOD_ASSIGN:
    case KW_OR_ASSIGN:
        return 1;
    default:
        return 0;
    }
}

int CompoundBaseOp(int id) {
    switch (id) {
    case KW_AND_ASSIGN: return KW_BITAND;
    case KW_MUL_ASSIGN: return KW_MUL;
    case KW_ADD_ASSIGN: return KW_PLUS;
    case KW_SUB_ASSIGN: return KW_MINUS;
    case KW_DIV_ASSIGN: return KW_DIV;
    case KW_CONCAT_ASSIGN: return KW_CONCAT;
    case KW_SHL_ASSIGN: return KW_SHL;
    case KW_SHR_ASSIGN: return KW_SHR;
    case KW_XOR_ASSIGN: return KW_BITXOR;
    case KW_MOD_ASSIGN: return KW_MOD;
    case KW_OR_ASSIGN: return KW_BITOR;
    default: return id;
    }
}

int IsSubscriptAssignment(const char* text) {
    const char* p = SkipBracketGroup(text);
    if (!p) return 0;
    while (*p == ' ' || *p == '\t') ++p;
    if (p[0] == '=') return p[1] != '=';
    static const char* const ops[] = {"&=", "*=", "+=", "-=", "/=", ":=", "^=", "|=", "<<=", ">>="};
    for (const char* op : ops)
        if (strncmp(p, op, strlen(op)) == 0) return 1;
    return _strnicmp(p, "mod=", 4) == 0;
}

// ---- The pending assignment target ----

namespace {

UdfDescriptor* RunningDescriptor(ScriptContext* ctx) {
    int f = ctx->udf.runningFunction;
    return f >= 0 ? UdfAt(ctx, f) : nullptr;
}

void SetPendingTarget(ScriptContext* ctx, int target) {
    UdfDescriptor* d = RunningDescriptor(ctx);
    if (d) d->pendingAssign = target;
    else ctx->token.pendingAssign = target;
}

}  // namespace

void ClearPendingAssignTarget(ScriptContext* ctx) { SetPendingTarget(ctx, -1); }

void SetPendingAssignTarget(ScriptContext* ctx, int target) { SetPendingTarget(ctx, target); }

int PendingAssignTarget(ScriptContext* ctx) {
    UdfDescriptor* d = RunningDescriptor(ctx);
    return d ? d->pendingAssign : ctx->token.pendingAssign;
}

int IsPendingAssignTarget(ScriptContext* ctx, int index) {
    int target = (int(ctx->vars.frameId) << 16) | (index & 0xFFFF);
    if (ctx->token.pendingAssign >= 0 && ctx->token.pendingAssign == target) return 1;
    int n = ctx->udf.functionCount < MAX_UDF ? ctx->udf.functionCount : MAX_UDF;
    for (int i = 0; i < n; ++i) {
        UdfDescriptor* d = UdfAt(ctx, i);
        if (d && d->pendingAssign >= 0 && d->pendingAssign == target) return 1;
    }
    return 0;
}

// ---- The assignment statement ----

namespace {

inline bool IsToken(ScriptContext* ctx, int id) { return ctx->token.kind == TK_KEYWORD && ctx->token.id == id; }

inline void ReleaseTemp(ScriptContext* ctx, resultants* v) { ReleaseValue(ctx, v, 0, VK_VALUE | VM_KEEPARRAY); }

void ErrorWithText(ScriptContext* ctx, int error, int message) {
    SetError(ctx, error);
    ErrorInfoAppend(ctx, MessageText(ctx, message, 2));
}

struct Target {
    int        frame;        // frame of the variable's table
    int        index;        // the variable in it
    bool       other;        // reached through a pointer into another table
    ValueCore* cell;         // an array cell, or null for the variable
    char       name[31];
    VarFrameSave save;       // the caller's table while the target's is current
    bool       switched;

    // A variable of the current table (its name is set by the caller).
    Target(int frameId, int variable) : frame(frameId), index(variable), other(false), cell(nullptr), switched(false) {}
};

// Makes the target's table current (for a pointer into another table).
bool Enter(ScriptContext* ctx, Target& t) {
    if (!t.other || t.switched) return true;
    if (!VarFrameSwitch(ctx, t.frame, &t.save)) {
        SetError(ctx, MSG_UNABLE_TO_ACCESS_VARIABLE_VIA_POINTER);
        return false;
    }
    t.switched = true;
    return true;
}

bool Leave(ScriptContext* ctx, Target& t) {
    if (!t.switched) return true;
    t.switched = false;
    if (!VarFrameRestore(ctx, &t.save)) {
        SetError(ctx, MSG_ERROR_ACCESSING_VARIABLE_TABLE);
        return false;
    }
    return true;
}

// Leaves the target's table keeping the error word as it is.
void LeaveKeepingError(ScriptContext* ctx, Target& t) {
    ErrorWordKeeper keep(ctx, ErrorKeep::OverNew);
    if (Leave(ctx, t)) keep.Dismiss();
}

ValueCore* TargetCore(ScriptContext* ctx, Target& t) {
    return t.cell ? t.cell : &ctx->host.varTable[t.index].value;
}

// Finds the variable a pointer-prefix statement assigns to: the pointer is
// the text of the variable whose marked name is in entry 0 (or of a cell of it).
bool FindPointerTarget(ScriptContext* ctx, Target& t, VarEntry* entry) {
    char name[31];
    lstrcpynA(name, ctx->host.varTable[0].name, sizeof name);
    name[0] = char(uint8_t(name[0]) & 0x7F);
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    int pi = find_var(ctx, name, 0);
    keep.Restore();
    char text[VARPTR_MAX_LEN + 2];
    bool got = false;
    if (pi != NO_VAR_INDEX) {
        ValueCore v = ctx->host.varTable[pi].value;
        if ((v.type & VT_Q_ARRAY) && v.text) {
            get_token(ctx);
            if (HasError(ctx)) return false;
            if (IsToken(ctx, KW_LBRACKET)) {
                ValueCore* cell = nullptr;
                if (!EvalSubscripts(ctx, ArrayOf(&v), &cell)) return false;
                if (cell && (cell->type & VT_Q_TEXT) && cell->text) {
                    lstrcpynA(text, HeapPtr(ctx, cell->text), sizeof text);
                    got = true;
                }
            }
        } else if ((v.type & VT_Q_TEXT) && v.text) {
            lstrcpynA(text, HeapPtr(ctx, v.text), sizeof text);
            got = true;
        }
    }
    if (!got) {
        SetError(ctx, MSG_NOT_VARIABLE_POINTER);
        return false;
    }
    VarPointer p;
    if (!ParseVarPointer(ctx, text, &p, t.name)) return false;
    t.frame = p.frame;
    t.other = p.frame != ctx->vars.frameId;
    if (!Enter(ctx, t)) return false;
    int i = FindVarIndex(ctx, t.name);
    if (i != NO_VAR_INDEX) *entry = ctx->host.varTable[i];
    if (!Leave(ctx, t)) return false;
    if (i == NO_VAR_INDEX) {
        SetError(ctx, MSG_NOT_VARIABLE_POINTER);
        return false;
    }
    t.index = i;
    return true;
}

// The old value of a target given by its cell or a copy of its entry.
bool OldValueOf(ScriptContext* ctx, ValueCore* cell, const VarEntry* entry, int target, resultants* old) {
    if (cell) {
        if (cell->type == 0) {
            SetError(ctx, MSG_UNINITIALIZED_ARRAY_ELEMENT);
            return false;
        }
        return CopyValue(ctx, cell, old, 0, VK_CELL | VD_VALUE | VM_KEEPARRAY) != 0;
    }
    if (!entry) return false;
    if (!(entry->value.type & VT_Q_HASVALUE)) {
        SetError(ctx, MSG_UNINITIALIZED_VARIABLE_UNDEFINED_FUNCTION_OR);
        ReportUninitializedVar(ctx, entry->name);
        return false;
    }
    return CopyValue(ctx, &entry->value, old, target, VK_VAR | VD_VALUE | VM_KEEPVARIANT | VM_KEEPARRAY) != 0;
}

// The combination of a compound operator: result := old op result.
void Combine(ScriptContext* ctx, int op, resultants* old, resultants* result) {
    // The combined value is the result, also when the operator failed.
    ApplyBinaryOp(ctx, CompoundBaseOp(op), old, result);
    ReleaseTemp(ctx, result);
    *result = *old;
}

// The value the error handler left in cell 11 of qlerrorarray becomes the result.
void ReplacementValue(ScriptContext* ctx, resultants* result) {
    ValueCore* cell = ArrayElementFromText(ctx, "qlerrorarray", "11");
    if (!cell) return;
    ReleaseTemp(ctx, result);
    InitValue(ctx, result, VK_VALUE, 0);
    if (!CopyValue(ctx, cell, result, 0, VK_CELL | VD_VALUE | VM_KEEPARRAY)) return;
    static const uint32_t kTextBits[2] = {VT_Q_TEXT, VT_Q_WIDE};
    for (uint32_t bit : kTextBits) {
        uint32_t off = bit == VT_Q_TEXT ? result->text : result->wide;
        if ((result->type & bit) && !off && !(result->type & VT_Q_ARRAY)) {
            if ((result->type & VT_Q_HASVALUE) == bit) {
                result->type = VT_Q_INT;
                result->ival = 0;
            } else {
                result->type &= ~bit;
            }
        }
    }
}

// Stores the result into the cleared target. keptVariant: the target kept
// its own variant because the result holds the same one.
bool Store(ScriptContext* ctx, Target& t, resultants* result, bool keptVariant) {
    ValueCore* d = TargetCore(ctx, t);
    bool isArray = (result->type & VT_Q_ARRAY) != 0;
    if (t.cell && isArray) {
        SetError(ctx, MSG_CANNOT_CREATE_EMBEDDED_ARRAYS);
        return false;
    }
    uint32_t text = 0, wide = 0;
    if (!isArray && (result->type & VT_Q_TEXT) && result->text) {
        text = HeapDupText(ctx, HeapPtr(ctx, result->text));
        if (!text) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return false;
        }
    }
    if ((result->type & VT_Q_WIDE) && result->wide) {
        wide = HeapDupWide(ctx, HeapPtrW(ctx, result->wide));
        if (!wide) {
            if (text) VFree(ctx, text);
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return false;
        }
    }
    if ((result->type & VT_Q_VARIANT) && !keptVariant) {
        if (result->variable == QEL_NO_VAR) {
            // An unlinked variant moves into the target; the result now shares it.
            d->variant = result->variant;
            result->variable = t.cell ? QEL_CELL_VAR : uint16_t(t.index);
            result->frame = uint16_t(t.frame);
            result->cell = t.cell;
        } else {
            ComVariantCopy(ctx, result->type, result, d);
            if (HasError(ctx)) {
                if (text) VFree(ctx, text);
                if (wide) VFree(ctx, wide);
                return false;
            }
        }
    }
    d->ival = result->ival;
    d->fval = result->fval;
    d->type = result->type & ~VT_Q_FOREACH;
    d->wide = wide;
    if (isArray) {
        d->text = result->text;
        ArrayAddHolder(ArrayOf(d));
    } else {
        d->text = text;
    }
    if (!t.cell) ctx->vars.frames[t.frame <= MAX_FRAMES ? t.frame : 0].lastAssigned = int16_t(t.index);
    return true;
}

bool StatementEnds(ScriptContext* ctx) {
    if (ctx->token.kind == TK_END) return true;
    ErrorWithText(ctx, MSG_EXPRESSION_CONTINUES_PAST_EXPECTED_END, MSG_CHECK_FOR_EXTRA_ON_END_OR_MISSING);
    return false;
}

// After the right side (in result, or the error word set): the
// compound operator, clearing the target, the error handler and the store.
void FinishAssignment(ScriptContext* ctx, Target& t, ArrayHold& hold, int32_t* subs, int subCount, int op,
                      resultants* result, HGLOBAL script) {
    // Everything from here until the store touches only the target's table.
    uint16_t e = ctx->err.error;
    ctx->err.error = 0;
    if (!Enter(ctx, t)) return;
    if (t.cell && !(t.cell = ArrayHeldCell(ctx, hold, subs, subCount))) {
        if (e) ctx->err.error = e;
        LeaveKeepingError(ctx, t);
        return;
    }
    ctx->err.error = e;
    if (!e && op != KW_ASSIGN) {
        resultants old;
        ClearValue(&old);
        // Read after the right side, so that it sees what that did to the target.
        const VarEntry* live = t.cell ? nullptr : &ctx->host.varTable[t.index];
        if (OldValueOf(ctx, t.cell, live, (t.frame << 16) | t.index, &old)) Combine(ctx, op, &old, result);
        else ReleaseTemp(ctx, &old);
    }
    ValueCore* d = TargetCore(ctx, t);
    if (!t.cell && (d->type & VT_Q_ARRAY)) {
        if (result->type == VT_Q_ARRAY && result->text == d->text) {
            // arr = arr: nothing to store.
            if (!HasError(ctx)) StatementEnds(ctx);
            LeaveKeepingError(ctx, t);
            return;
        }
        ReleaseMyArray(ctx, &d->text, 0);
        d->type = 0;
    }
    // Clear the target before looking at the outcome: a failed right side leaves 0.
    bool keptVariant = false;
    if (d->type & VT_Q_VARIANT) {
        if ((result->type & VT_Q_VARIANT) && ComVariantSame(d, result)) {
            keptVariant = true;
        } else {
            ComValueFree(d->type, d);
            d->type &= ~(VT_Q_VARIANT | VT_Q_OBJECT);
        }
    }
    int kind = t.cell ? VK_CELL : VK_VAR;
    ReleaseValue(ctx, d, t.cell ? QEL_CELL_VAR : t.index, kind | VM_KEEPVARIANT);
    InitValue(ctx, d, kind | VM_KEEPVARIANT, 0);
    if (!Leave(ctx, t)) return;

    e = ctx->err.error;
    bool replaced = false;
    if (e) {
        bool handler = script && (e == CTRL_CANCEL || e < CTRL_NORMAL_END);
        if (!handler || !DivertToHandler(ctx, script, nullptr, nullptr) || ctx->err.error == CTRL_NORMAL_END) return;
        ReplacementValue(ctx, result);
        SetError(ctx, CTRL_HANDLER_REPLACED_VALUE);
        ctx->err.secondaryError = e;
        replaced = true;
    }
    if (!replaced && !StatementEnds(ctx)) return;
    uint16_t before = ctx->err.error;
    ctx->err.error = 0;
    if (!Enter(ctx, t)) {
        if (!HasError(ctx)) ctx->err.error = before;
        return;
    }
    if (replaced && t.cell) {
        // The handler ran script code: find the cell again and empty it.
        if (!(t.cell = ArrayHeldCell(ctx, hold, subs, subCount))) {
            LeaveKeepingError(ctx, t);
            return;
        }
        if (!keptVariant) {
            ReleaseValue(ctx, t.cell, QEL_CELL_VAR, VK_CELL);
            InitValue(ctx, t.cell, VK_CELL, 0);
        }
    }
    bool stored = Store(ctx, t, result, keptVariant);
    if (stored) ctx->err.error = before;
    LeaveKeepingError(ctx, t);
}

}  // namespace

void EvalAssignment(ScriptContext* ctx, resultants* result, int assignAllowed, int pointerPrefix, HGLOBAL script) {
    CurrentToken& tok = ctx->token;
    if (tok.kind != TK_VARIABLE) {
        EvalLogical(ctx, result);
        return;
    }
    Target t(ctx->vars.frameId, NO_VAR_INDEX);
    char keptText[32];
    QStrCopyN(keptText, tok.text, sizeof keptText);
    int keptKind = tok.kind, keptId = tok.id;

    VarEntry entry;
    if (pointerPrefix) {
        if (!ctx->host.varTable || !FindPointerTarget(ctx, t, &entry)) return;
    } else {
        t.index = CurrentVariableIndex(ctx);
        if (t.index == NO_VAR_INDEX) {
            SetError(ctx, MSG_UNDEFINED_VARIABLE_OR_FUNCTION);
            return;
        }
        QStrCopyN(t.name, tok.text, sizeof t.name);
        entry = ctx->host.varTable[t.index];
    }

    const ValueCore& ev = entry.value;
    if ((ev.type & VT_Q_VARIANT) && (ev.variant.vt & VT_ARRAY) && assignAllowed) {
        resultants shared;
        ClearValue(&shared);
        CopyValue(ctx, &ev, &shared, (t.frame << 16) | t.index, VK_VAR | VD_VALUE | VM_KEEPVARIANT);
        if (ComArrayElementAssign(ctx, &shared, result) || HasError(ctx)) return;
    }
    // A target cell: its array stays held until the store, and the cell is
    // found again after the right side, which may have replaced the block.
    ArrayHold hold(ctx);
    int32_t subs[5] = {0, 0, 0, 0, 0};
    int subCount = 0;
    if ((ev.type & VT_Q_ARRAY) && ev.text && IsSubscriptAssignment(tok.readPos)) {
        get_token(ctx);
        if (HasError(ctx)) return;
        if (!IsToken(ctx, KW_LBRACKET)) {
            SetError(ctx, MSG_ARRAY_VARIABLE_MUST_INCLUDE_DIMENSIONS);
            return;
        }
        hold.Take(ArrayOf(&ev));
        if (!EvalSubscriptList(ctx, hold, subs, &subCount)) return;
        t.cell = ArrayHeldCell(ctx, hold, subs, subCount);
        if (!t.cell) return;
    }

    get_token(ctx);
    if (HasError(ctx)) return;
    int op = tok.id;
    if (tok.kind != TK_KEYWORD || (op != KW_ASSIGN && !IsCompoundAssignOp(op))) {
        // An expression statement that starts with a variable.
        putback(ctx);
        strcpy(tok.text, keptText);
        tok.kind = keptKind;
        tok.id = keptId;
        EvalLogical(ctx, result);
        return;
    }
    if (!assignAllowed) {
        ErrorWithText(ctx, MSG_ASSIGNMENT_NOT_LEGAL_HERE_USE_FOR_EQUALITY, MSG_TO_COMPARE_TWO_VALUES_USE_INSTEAD);
        return;
    }
    get_token(ctx);
    SetPendingTarget(ctx, (t.frame << 16) | t.index);

    // The right side, in the caller's table.
    if (!HasError(ctx)) EvalLogical(ctx, result);

    FinishAssignment(ctx, t, hold, subs, subCount, op, result, script);
}

void FinishVariableAssignment(ScriptContext* ctx, int index, int op, resultants* result, HGLOBAL script) {
    Target t(ctx->vars.frameId, index);
    QStrCopyN(t.name, ctx->host.varTable[index].name, sizeof t.name);
    ArrayHold hold(ctx);
    int32_t subs[5] = {0, 0, 0, 0, 0};
    FinishAssignment(ctx, t, hold, subs, 0, op, result, script);
}

void EvalCompoundAssign(ScriptContext* ctx, int op, resultants* result, ValueCore* cell, const VarEntry* entry,
                        int target) {
    EvalLogical(ctx, result);
    if (HasError(ctx) || op == KW_ASSIGN) return;
    resultants old;
    ClearValue(&old);
    if (OldValueOf(ctx, cell, entry, target, &old)) Combine(ctx, op, &old, result);
    else ReleaseTemp(ctx, &old);
}
