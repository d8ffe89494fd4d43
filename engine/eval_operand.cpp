// eval_operand.cpp: the bottom of the evaluator: parenthesised
// sub-expressions and @constants (EvalPrimary), variables, array cells and
// literals (EvalOperand), and the unary operators, including making a
// variable pointer with "&" and following one with "*" (ApplyUnaryOp).
#include "engine/expression.h"
#include "engine/array_store.h"
#include "engine/errors.h"
#include "engine/fast_text.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/line_values.h"
#include "engine/numtext.h"
#include "engine/values.h"
#include "engine/var_frames.h"
#include "engine/var_pointers.h"
#include "engine/variables.h"
#include "com/com_services.h"

#include <string.h>

namespace {

// Evaluates the smallest pieces of an expression into a resultants record, starting from the
// current token and leaving the first unconsumed token current on success. EvalPrimary takes
// parentheses and @constants and passes the rest to EvalOperand, which reads variables, cells and
// literals; ApplyUnaryOp then changes such a value in place. SimpleArgument is a shortcut to the
// same values for a lone call argument. Failure travels in the context's error word, so the code
// tests HasError or a return value before going on. The variable frame is shared state: code that
// switches it restores it before evaluating anything else.
const double kBuiltinFloats[] = {
#include "keyword_floats.inc"
};
const char* const kBuiltinTexts[] = {
#include "keyword_texts.inc"
};

// The kind is tested as well as the id because TokenizerStart resets the kind but leaves the old
// id in place.
inline bool IsToken(ScriptContext* ctx, int id) { return ctx->token.kind == TK_KEYWORD && ctx->token.id == id; }

inline void ReleaseTemp(ScriptContext* ctx, resultants* v) { ReleaseValue(ctx, v, 0, VK_VALUE | VM_KEEPARRAY); }

// The upper 20 bits of value choose the form and the lower 12 bits index the matching table; any
// other value is the integer itself, so one above 0x7FFFFFFF comes out negative. An index past the
// end of its table yields 0.0 or an empty text, not an error.
void ConstantValue(ScriptContext* ctx, int id, uint32_t value, resultants* r) {
    InitValue(ctx, r, VK_VALUE, 0);
    if ((value & 0xFFFFF000u) == CONST_FLOAT_BASE) {
        uint32_t n = value - CONST_FLOAT_BASE;
        double x = 0.0;
        if (n < KEYWORD_FLOAT_COUNT) x = kBuiltinFloats[n];
        r->fval = x;
        r->type = VT_Q_FLOAT;
    } else if ((value & 0xFFFFF000u) == CONST_TEXT_BASE) {
        uint32_t n = value - CONST_TEXT_BASE;
        const char* s = "";
        if (n < KEYWORD_TEXT_COUNT) s = kBuiltinTexts[n];
        // Three bytes hold two characters and the terminator, so a longer table entry would be cut
        // to two characters.
        uint32_t off = VMalloc(ctx, 3);
        if (!off) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return;
        }
        lstrcpynA(HeapPtr(ctx, off), s, 3);
        r->text = off;
        r->type = VT_Q_TEXT;
    } else {
        r->ival = int32_t(value);
    }
}

// The name of variable index of frame into out (31 bytes), when it exists.
bool LinkedVariableName(ScriptContext* ctx, int frame, int index, char* out) {
    VarFrameSave save;
    bool switched = false;
    // The table in ctx->host belongs to the current frame, so another frame has to be switched in
    // before its entry can be read. The name is copied out before the switch is undone.
    if (frame != ctx->vars.frameId) {
        if (frame > MAX_FRAMES || !VarFrameSwitch(ctx, frame, &save)) return false;
        switched = true;
    }
    bool ok = ctx->host.varTable && index < ctx->vars.count && ctx->host.varTable[index].value.type != 0;
    if (ok) lstrcpynA(out, ctx->host.varTable[index].name, 31);
    // A failed restore overrides a name that was found: the error word is set here, and
    // MakePointer then keeps this error instead of its own.
    if (switched && !VarFrameRestore(ctx, &save)) {
        SetError(ctx, MSG_ERROR_ACCESSING_VARIABLE_TABLE);
        return false;
    }
    return ok;
}

// Turns a value into the pointer text of the variable it is linked to. Only the link matters, not
// the value, so temporaries and array cells are refused. A result of the numeric operators in
// ApplyUnaryOp has lost its link and is refused too.
void MakePointer(ScriptContext* ctx, resultants* v) {
    if (v->variable == QEL_NO_VAR || v->variable == QEL_CELL_VAR) {
        SetError(ctx, MSG_INVALID_USE_OF_OPERATOR);
        return;
    }
    // A value read through a pointer is linked to a variable of another
    // frame: the pointer names that frame's table.
    int frame = (v->frame == QEL_NO_FRAME || v->frame > MAX_FRAMES) ? ctx->vars.frameId : v->frame;
    char name[31];
    if (!LinkedVariableName(ctx, frame, v->variable, name)) {
        if (!HasError(ctx)) SetError(ctx, MSG_INVALID_USE_OF_OPERATOR);
        return;
    }
    char text[VARPTR_MAX_LEN + 1];
    MakeVarPointerText(ctx, frame, name, text);
    // The pointer text is already complete in a local buffer, so the old value can be released
    // before the new text is allocated.
    ReleaseValue(ctx, v, 0, VK_VALUE | VM_KEEPVARIANT | VM_KEEPARRAY);
    InitValue(ctx, v, VK_VALUE, 0);
    uint32_t off = HeapDupText(ctx, text);
    if (!off) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return;
    }
    v->text = off;
    v->type = VT_Q_TEXT;
}

// Replaces a pointer text with what it points to. Without a following "[" GetViaPointer does the
// whole job; with one, the named variable's entry is fetched and the subscripts are evaluated
// here. Failures before the release leave v holding its pointer text for the caller to release.
void FollowPointer(ScriptContext* ctx, resultants* v) {
    if (!(v->type & VT_Q_TEXT) || (v->type & VT_Q_ARRAY)) {
        SetError(ctx, MSG_UNARY_OPERATION_NOT_LEGAL_FOR_TYPE_OF);
        return;
    }
    // One unit more than a pointer can have, so that a longer text stays
    // longer and is refused rather than cut to a pointer's length.
    char text[VARPTR_MAX_LEN + 2];
    // The text is copied to the stack because ReleaseTemp gives up v's own text before the pointer
    // is used for the last time.
    lstrcpynA(text, v->text ? HeapPtr(ctx, v->text) : "", sizeof text);
    if (!IsToken(ctx, KW_LBRACKET)) {
        ReleaseTemp(ctx, v);
        InitValue(ctx, v, VK_VALUE, 0);
        GetViaPointer(ctx, v, text);
        return;
    }
    // An element of the array the pointer names.
    VarPointer p;
    char name[31];
    if (!ParseVarPointer(ctx, text, &p, name)) return;
    VarFrameSave save;
    bool switched = false;
    if (p.frame != ctx->vars.frameId) {
        if (!VarFrameSwitch(ctx, p.frame, &save)) {
            SetError(ctx, MSG_UNABLE_TO_ACCESS_VARIABLE_VIA_POINTER);
            return;
        }
        switched = true;
    }
    int i = FindVarIndex(ctx, name);
    VarEntry entry;
    // The entry is copied by value because the frame is restored before the subscripts are
    // evaluated. The subscripts belong to the current frame: in *p[i], i is looked up there and
    // not in the frame p names.
    if (i != NO_VAR_INDEX) entry = ctx->host.varTable[i];
    if (switched && !VarFrameRestore(ctx, &save)) {
        SetError(ctx, MSG_ERROR_ACCESSING_VARIABLE_TABLE);
        return;
    }
    // A missing variable is reported only after the restore, so this path does not leave the other
    // frame switched in.
    if (i == NO_VAR_INDEX) {
        SetError(ctx, MSG_NOT_VARIABLE_POINTER);
        return;
    }
    ReleaseTemp(ctx, v);
    InitValue(ctx, v, VK_VALUE, 0);
    if ((entry.value.type & VT_Q_VARIANT) && (entry.value.variant.vt & VT_ARRAY)) {
        resultants shared;
        ClearValue(&shared);
        // The link packs the frame above the index: frame 2 and index 5 give 2 x 65536 + 5 =
        // 131077.
        CopyValue(ctx, &entry.value, &shared, (int(p.frame) << 16) | i, VK_VAR | VD_VALUE | VM_KEEPVARIANT);
        ComArrayElementGet(ctx, &shared, v);
        if (!HasError(ctx)) get_token(ctx);
        return;
    }
    if ((entry.value.type & VT_Q_ARRAY) && entry.value.text) {
        ValueCore* cell = nullptr;
        if (!EvalSubscripts(ctx, ArrayOf(&entry.value), &cell)) return;
        // Type 0 marks a cell that holds no value, which is an error and not an empty result.
        if (!cell || cell->type == 0) {
            SetError(ctx, MSG_UNINITIALIZED_ARRAY_ELEMENT);
            return;
        }
        get_token(ctx);
        if (HasError(ctx)) return;
        CopyValue(ctx, cell, v, 0, VK_CELL | VD_VALUE | VM_KEEPARRAY);
        return;
    }
    GetViaPointer(ctx, v, text);
}

enum NumKind { NK_INT, NK_FLOAT, NK_NONE };

// Finds which number a value can act as, converting it in place where needed, so the caller can
// read ival or fval according to the answer. Integer wins when both flags are set. A variant that
// converts to neither still gets a second chance through its text, if it has one; whole arrays
// have no number form.
NumKind NumberForm(ScriptContext* ctx, resultants* v) {
    if (v->type & VT_Q_ARRAY) return NK_NONE;
    if (v->type & VT_Q_INT) return NK_INT;
    if (v->type & VT_Q_FLOAT) return NK_FLOAT;
    if (v->type & VT_Q_VARIANT) {
        if (ValueToInteger(ctx, v, 0)) return NK_INT;
        if (ValueToFloat(ctx, v)) return NK_FLOAT;
    }
    if (v->type & (VT_Q_TEXT | VT_Q_WIDE)) {
        if (ValueToInteger(ctx, v, 1)) return NK_INT;
        if (ValueToFloat(ctx, v)) return NK_FLOAT;
    }
    return NK_NONE;
}

}  // namespace

// A variable's value as an expression value with texts of its own, the
// copy CopyValue makes; a long ANSI text gets room to grow, so that the
// joins after it (s = s : ...) append in place instead of copying it again.
bool CopyVariableValue(ScriptContext* ctx, int i, resultants* r) {
    const ValueCore& v = ctx->host.varTable[i].value;
    if (!(v.type & (VT_Q_TEXT | VT_Q_WIDE))) {
        // No text to give a copy of its own: CopyValue's copy, in place.
        ViewVariableValue(ctx, v, i, r);
        return true;
    }
    bool text = (v.type & VT_Q_TEXT) && !(v.type & VT_Q_ARRAY) && v.text;
    size_t len = text ? QStrLen(HeapPtr(ctx, v.text)) : 0;
    // Short texts take the plain copy. The upper limit keeps the enlarged size below within 32
    // bits.
    if (!text || len < 255 || len > 0x3FFFFFF0u)
        return CopyValue(ctx, &v, r, i, VK_VAR | VD_VALUE | VM_KEEPARRAY) != 0;
    uint32_t want = uint32_t(len + 1);
    // Half as much again is reserved for growth: a text of 1000 characters needs 1001 bytes and
    // asks for 1501. If that fails the exact size is tried, and after that the ordinary copy.
    uint32_t off = VMalloc(ctx, want + want / 2);
    if (!off) off = VMalloc(ctx, want);
    if (!off) return CopyValue(ctx, &v, r, i, VK_VAR | VD_VALUE | VM_KEEPARRAY) != 0;
    // (Texts are reached again by offset after the allocation.)
    memcpy(HeapPtr(ctx, off), HeapPtr(ctx, ctx->host.varTable[i].value.text), want);
    // The text offset this call leaves in r is overwritten on the next line without a release, so
    // it has to be the variable's own offset and not a fresh duplicate.
    CopyValue(ctx, &ctx->host.varTable[i].value, r, i, VK_VAR | VD_VALUE);
    r->text = off;
    if ((r->type & VT_Q_WIDE) && r->wide) {
        // The wide text needs its own copy too, or r and the variable would share one block and
        // releasing r would free the variable's text.
        r->wide = HeapDupWide(ctx, HeapPtrW(ctx, ctx->host.varTable[i].value.wide));
        if (!r->wide) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return false;
        }
    }
    return true;
}

// Looks past the current token without moving the read position, so a false answer leaves the
// evaluator free to start from the same token. In f(x, 2) the "x" is followed by "," and is taken
// here; in f(x + 1) the "+" makes it answer false. Once the form is accepted a failure answers
// true, since the error word already tells the outcome.
bool SimpleArgument(ScriptContext* ctx, resultants* tmp) {
    CurrentToken& t = ctx->token;
    const char* q = t.readPos;
    if (!q) return false;
    while (*q == ' ' || *q == '\t') ++q;
    if (*q != ',' && *q != ')') return false;
    switch (t.kind) {
    case TK_VARIABLE: {
        int i = CurrentVariableIndex(ctx);
        if (i == NO_VAR_INDEX) return false;
        uint32_t type = ctx->host.varTable[i].value.type;
        // Unset variables, arrays and variants go back to the evaluator, where EvalOperand reports
        // or borrows them as needed.
        if (!(type & VT_Q_HASVALUE) || (type & (VT_Q_ARRAY | VT_Q_VARIANT))) return false;
        if (!CopyVariableValue(ctx, i, tmp)) return true;
        break;
    }
    case TK_INTEGER:
        InitValue(ctx, tmp, VK_VALUE, TextToInt(t.text));
        break;
    case TK_STRING: {
        InitValue(ctx, tmp, VK_VALUE, 0);
        uint32_t off = HeapDupText(ctx, t.text);
        if (!off) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return true;
        }
        tmp->text = off;
        tmp->type = VT_Q_TEXT;
        break;
    }
    case TK_KEYWORD: {
        // An @constant (switched off or not, the evaluator reads it so).
        CallInfo ci;
        if (!KeywordCallInfo(ctx, t.id, &ci) || ci.kind != KK_CONSTANT) return false;
        ConstantValue(ctx, t.id, ci.value, tmp);
        if (HasError(ctx)) return true;
        break;
    }
    default: return false;
    }
    get_token(ctx);
    return true;
}

// Handles "&" and "*" first, because they work on the link or the pointer text and must not force
// the value into a number. The other operators reduce the value to a bare integer or float with no
// text, variant or variable link. On an error the value is left for the caller to release.
void ApplyUnaryOp(ScriptContext* ctx, int op, resultants* v) {
    if (op == KW_BITAND) {
        MakePointer(ctx, v);
        return;
    }
    if (op == KW_MUL) {
        FollowPointer(ctx, v);
        return;
    }
    NumKind k = NumberForm(ctx, v);
    if (k == NK_NONE) {
        if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_VALID);
        return;
    }
    PendingMathError = 0;
    if (k == NK_FLOAT) {
        switch (op) {
        case KW_NOT:
            v->ival = v->fval == 0.0;
            // Logical not gives an integer even for a float: 0.0 becomes 1 and 2.5 becomes 0.
            v->type = (v->type & ~(VT_Q_FLOAT | VT_Q_INT)) | VT_Q_INT;
            break;
        case KW_PLUS: v->type &= ~VT_Q_INT; break;
        case KW_MINUS:
            v->fval = -v->fval;
            v->type &= ~VT_Q_INT;
            break;
        // Bitwise not has no float case and ends up here.
        default: SetError(ctx, MSG_UNARY_OPERATION_NOT_LEGAL_FOR_TYPE_OF); return;
        }
    } else {
        switch (op) {
        case KW_NOT: v->ival = v->ival == 0; break;
        case KW_PLUS: break;
        // Negating as unsigned avoids signed overflow: 5 becomes 0xFFFFFFFB, which is -5, and
        // -2147483648 stays as it is.
        case KW_MINUS: v->ival = int32_t(0u - uint32_t(v->ival)); break;
        case KW_BITNOT: v->ival = ~v->ival; break;
        default: SetError(ctx, MSG_UNARY_OPERATION_NOT_LEGAL_FOR_TYPE_OF); return;
        }
        v->type &= ~VT_Q_FLOAT;
    }
    // Only the number form is left: the texts go, a variant of the variable stays with it.
    ReleaseTemp(ctx, v);
    // The variant is still the variable's, so the record's copy is zeroed rather than released.
    // Dropping the link also stops a later "&" from taking this result for the variable.
    if (v->variable != QEL_NO_VAR) {
        v->type &= ~(VT_Q_VARIANT | VT_Q_OBJECT);
        memset(&v->variant, 0, sizeof v->variant);
        v->variable = QEL_NO_VAR;
        v->frame = QEL_NO_FRAME;
    }
    v->type &= VT_Q_INT | VT_Q_FLOAT;
    v->cell = nullptr;
    v->text = 0;
    v->wide = 0;
    if (PendingMathError) {
        SetError(ctx, PendingMathError);
        PendingMathError = 0;
    }
}

// Parentheses re-enter the evaluator with assignments not allowed, so an "=" inside them does not
// store. A keyword that is neither "(" nor a constant falls through to EvalOperand, which rejects
// it as illegal syntax.
void EvalPrimary(ScriptContext* ctx, resultants* r) {
    // This is a reference, so its fields change with every get_token; whatever is needed from the
    // token must be used before the next one is read.
    CurrentToken& t = ctx->token;
    if (t.kind == TK_KEYWORD) {
        if (t.id == KW_LPAREN) {
            get_token(ctx);
            if (HasError(ctx)) return;
            ProcessSubExpression(ctx, r, 0, 0, nullptr);
            if (HasError(ctx)) return;
            if (!IsToken(ctx, KW_RPAREN)) {
                SetError(ctx, MSG_UNBALANCED_PARENTHESIS);
                return;
            }
            get_token(ctx);
            return;
        }
        CallInfo ci;
        if (KeywordCallInfo(ctx, t.id, &ci) && ci.kind == KK_CONSTANT) {
            ConstantValue(ctx, t.id, ci.value, r);
            if (HasError(ctx)) return;
            get_token(ctx);
            return;
        }
    }
    EvalOperand(ctx, r);
}

// Builds the value of one operand and then steps past it. An array needs the next token first,
// since only a following "[" tells a single element from the whole array.
void EvalOperand(ScriptContext* ctx, resultants* r) {
    CurrentToken& t = ctx->token;
    switch (t.kind) {
    case TK_VARIABLE: {
        // A variable with a value is taken straight from its entry; anything
        // else goes through find_var for its error and report.
        int i = CurrentVariableIndex(ctx);
        if (i == NO_VAR_INDEX || !(ctx->host.varTable[i].value.type & VT_Q_HASVALUE)) i = find_var(ctx, t.text, 1);
        if (i == NO_VAR_INDEX) return;
        uint32_t type = ctx->host.varTable[i].value.type;
        if ((type & VT_Q_VARIANT) && (ctx->host.varTable[i].value.variant.vt & VT_ARRAY)) {
            get_token(ctx);
            if (HasError(ctx)) return;
            if (IsToken(ctx, KW_LBRACKET)) {
                resultants shared;
                ClearValue(&shared);
                CopyValue(ctx, &ctx->host.varTable[i].value, &shared, i, VK_VAR | VD_VALUE);
                ComArrayElementGet(ctx, &shared, r);
                if (!HasError(ctx)) get_token(ctx);
            } else {
                CopyValue(ctx, &ctx->host.varTable[i].value, r, i, VK_VAR | VD_VALUE);
            }
            return;
        }
        if (type & VT_Q_ARRAY) {
            get_token(ctx);
            if (HasError(ctx)) return;
            if (IsToken(ctx, KW_LBRACKET)) {
                ValueCore* cell = nullptr;
                // The entry is looked up again by index after get_token instead of through a
                // pointer kept from before.
                if (!EvalSubscripts(ctx, ArrayOf(&ctx->host.varTable[i].value), &cell)) return;
                if (!cell || cell->type == 0) {
                    SetError(ctx, MSG_UNINITIALIZED_ARRAY_ELEMENT);
                    return;
                }
                if (!CopyValue(ctx, cell, r, 0, VK_CELL | VD_VALUE | VM_KEEPARRAY)) return;
                get_token(ctx);
            } else {
                // The whole array, borrowed from the variable.
                CopyValue(ctx, &ctx->host.varTable[i].value, r, i, VK_VAR | VD_VALUE);
            }
            return;
        }
        if (!CopyVariableValue(ctx, i, r)) return;
        get_token(ctx);
        return;
    }
    case TK_INTEGER:
        InitValue(ctx, r, VK_VALUE, TextToInt(t.text));
        get_token(ctx);
        return;
    case TK_STRING: {
        InitValue(ctx, r, VK_VALUE, 0);
        // The literal is duplicated before get_token replaces the token's text.
        uint32_t off = HeapDupText(ctx, t.text);
        if (!off) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return;
        }
        r->text = off;
        r->type = VT_Q_TEXT;
        get_token(ctx);
        return;
    }
    case TK_FLOAT: {
        InitValue(ctx, r, VK_VALUE, 0);
        double d = 0.0;
        TextToFloat(ctx, t.text, &d);
        r->fval = d;
        // The type is set before the error test, so the record is a consistent float even when the
        // conversion failed.
        r->type = VT_Q_FLOAT;
        if (HasError(ctx)) return;
        get_token(ctx);
        return;
    }
    // An operand that is missing altogether, as at the end of a statement, also arrives here.
    default:
        SetError(ctx, MSG_ILLEGAL_SYNTAX);
        return;
    }
}
