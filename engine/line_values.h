// line_values.h: letting go of a statement's value between lines, and
// moving value records field by field. Most statements leave a plain
// number, which owns nothing: it is set back to the integer 0 in place, as
// InitValue sets a value record, without the calls that a value owning
// texts, an array or a COM part needs.
#pragma once
#include "engine/context.h"
#include "engine/values.h"

// Whether the value owns nothing that a release would let go of.
inline bool OwnsNothing(const resultants* r) {
    return !(r->type & (VT_Q_TEXT | VT_Q_ARRAY | VT_Q_VARIANT | VT_Q_WIDE)) && !r->text && !r->wide;
}

// The record as InitValue(ctx, r, VK_VALUE, 0) leaves it.
inline void SetValueToZero(resultants* r) {
    r->variant = VARIANT{};
    r->variant.vt = VT_EMPTY;
    r->fval = 0.0;
    r->ival = 0;
    r->type = VT_Q_INT;
    r->text = 0;
    r->wide = 0;
    r->cell = nullptr;
    r->variable = QEL_NO_VAR;
    r->frame = QEL_NO_FRAME;
}

// ReleaseValue(VK_VALUE | VM_KEEPARRAY), then InitValue to the integer 0.
inline void ReleaseToZero(ScriptContext* ctx, resultants* r) {
    if (!OwnsNothing(r)) ReleaseValue(ctx, r, 0, VK_VALUE | VM_KEEPARRAY);
    SetValueToZero(r);
}

// Moves a whole record field by field: a record a callee has just written
// field by field would make wider moves wait for those stores (the empty
// statements keep the compiler from merging the fields again).
inline void MoveValueFields(resultants* d, const resultants& v) {
    d->variant = v.variant;
    asm volatile("" ::: "memory");
    d->fval = v.fval;
    asm volatile("" ::: "memory");
    d->ival = v.ival;
    asm volatile("" ::: "memory");
    d->type = v.type;
    asm volatile("" ::: "memory");
    d->text = v.text;
    asm volatile("" ::: "memory");
    d->wide = v.wide;
    asm volatile("" ::: "memory");
    d->spare = v.spare;
    asm volatile("" ::: "memory");
    d->cell = v.cell;
    asm volatile("" ::: "memory");
    d->variable = v.variable;
    d->frame = v.frame;
}

// A record that reads variable i of the current table (value v), sharing
// its texts: the fields CopyValue's copy of a variable sets (spare is left
// as it is).
inline void ViewVariableValue(ScriptContext* ctx, const ValueCore& v, int i, resultants* r) {
    r->variant = v.variant;
    r->fval = v.fval;
    r->ival = v.ival;
    r->type = v.type;
    r->text = v.text;
    r->wide = v.wide;
    r->cell = nullptr;
    r->variable = uint16_t(i);
    r->frame = ctx->vars.frameId;
}
