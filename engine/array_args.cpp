// array_args.cpp: the helpers that the array built-ins share.
#include "engine/array_args.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/values.h"

#include <string.h>

// The type flag is tested before the handle, since an array's block hangs on the same text field
// that an ordinary text uses. Callers return at once on null, with the error word already set.
ArrayBlockHeader* ArrayArg(ScriptContext* ctx, ArgumentPack* pack, int j) {
    const resultants& v = pack->arg[j];
    if (!(v.type & VT_Q_ARRAY)) {
        SetError(ctx, MSG_ARRAY_FUNCTIONS_PARAMETER_NOT_ARRAY);
        return nullptr;
    }
    if (!v.text) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return nullptr;
    }
    return ArrayOf(&v);
}

namespace {

// A copy of the cell that shares its texts and variant: only a form that
// the conversion adds belongs to the copy.
resultants ShallowCopy(const ValueCore* c) {
    resultants t;
    ClearValue(&t);
    // Only the ValueCore part is copied, so the variable field must be set by hand afterwards.
    memcpy(static_cast<ValueCore*>(&t), c, sizeof(ValueCore));
    t.variable = QEL_CELL_VAR;  // the variant stays the cell's
    return t;
}

bool ConversionFailed(ScriptContext* ctx) {
    if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
    return false;
}

}  // namespace

// A cell that already has an ANSI text is read directly. An array value is kept out of that path
// because its text handle leads to a block, not to characters.
bool CellTextA(ScriptContext* ctx, const ValueCore* c, std::string& out) {
    if ((c->type & VT_Q_TEXT) && !(c->type & VT_Q_ARRAY)) {
        out = c->text ? HeapPtr(ctx, c->text) : "";
        return true;
    }
    resultants t = ShallowCopy(c);
    if (!ValueToText(ctx, &t)) return ConversionFailed(ctx);
    out = t.text ? HeapPtr(ctx, t.text) : "";
    // Handles are compared with the cell's own: an equal one is still the cell's and must survive,
    // a different one was made by the conversion and is freed here.
    if (t.text && t.text != c->text) VFree(ctx, t.text);
    if (t.wide && t.wide != c->wide) VFree(ctx, t.wide);
    return true;
}

bool CellTextW(ScriptContext* ctx, const ValueCore* c, std::wstring& out) {
    if (c->type & VT_Q_WIDE) {
        out = c->wide ? HeapPtrW(ctx, c->wide) : L"";
        return true;
    }
    resultants t = ShallowCopy(c);
    if (!ValueToTextW(ctx, &t)) return ConversionFailed(ctx);
    out = t.wide ? HeapPtrW(ctx, t.wide) : L"";
    if (t.wide && t.wide != c->wide) VFree(ctx, t.wide);
    // The extra array test keeps a block handle in the text field from being freed as a text.
    if (t.text && t.text != c->text && !(t.type & VT_Q_ARRAY)) VFree(ctx, t.text);
    return true;
}

// An array or variant flag rules the value out even when an integer or text flag is set beside it.
int CellStoreKind(ScriptContext* ctx, const ValueCore* v) {
    uint32_t t = v->type;
    if (!(t & (VT_Q_ARRAY | VT_Q_VARIANT))) {
        if (t & VT_Q_INT) return CELL_STORE_INT;
        if (t & VT_Q_FLOAT) return CELL_STORE_FLOAT;
        if (t & VT_Q_WIDE) return CELL_STORE_WIDE;
        if (t & VT_Q_TEXT) return CELL_STORE_TEXT;
    }
    SetError(ctx, MSG_ARRINITIALIZE_VALUE_INVALID_TYPE);
    return 0;
}

void ArrayReplaceBlock(ScriptContext* ctx, resultants* arg, resultants* fresh) {
    // Both block pointers are taken first, because arg->text is overwritten below while the holder
    // count still has to be moved from the old block.
    ArrayBlockHeader* old = ArrayOf(arg);
    ArrayBlockHeader* made = ArrayOf(fresh);
    ArrayRebindRefs(ctx, made, old);
    arg->text = fresh->text;
    ArrayMoveLocks(made, old);
    // The block now belongs to arg, so fresh is turned into a plain integer and no longer refers
    // to it.
    fresh->type = VT_Q_INT;
    fresh->text = 0;
    ArrayRefViaPointer(ctx, arg);
}
