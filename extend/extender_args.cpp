// extender_args.cpp: the argument forms of the older interface levels and of
// COM values: ExtenderArg records narrowed to the 20-byte form of levels 2
// and 3 (arrays laid out as element blocks and copied back after the call,
// COM values converted to native values), and the COM values of levels 4
// and 5 copied for the call.
#include "extend/extender_internal.h"
#include "com/com_services.h"
#include "engine/array_store.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/values.h"
#include "system/system_services.h"

#include <string.h>

namespace {

// Arguments take one of two ways to an extender. For the 20-byte form ExtenderArgsToV2 fills
// sixteen slots before the call, and ExtenderArrayCopyBack then carries changed elements into the
// script's arrays. ExtenderArgsFree comes last, since it frees the element blocks and converted
// texts that the copy-back still reads; out.temps holds those conversions in the meantime. For COM
// values ExtenderComArgsPrepare swaps each record's VARIANT for a copy, and ExtenderComArgsRelease
// clears the copies afterwards. On both ways a failed preparation undoes its own work.
const uint32_t kPlain = VT_Q_INT | VT_Q_TEXT | VT_Q_FLOAT;

// One plain bit is enough, so VT_Q_TEXT | VT_Q_WIDE counts as plain and needs no conversion, and
// so do flags with none of the listed bits. Array or COM bits beside a plain one do not change the
// answer, so callers test for those themselves.
bool IsPlain(uint32_t f) { return (f & kPlain) || !(f & (VT_Q_WIDE | VT_Q_ARRAY | VT_Q_VARIANT)); }

void ReleaseTemp(ScriptContext* ctx, ValueCore& v) {
    ReleaseValue(ctx, &v, 0, VK_CELL);
    memset(&v, 0, sizeof v);
}

// A value for the 20-byte form made from v without touching v: a COM value
// converted to its native value, a UTF-16 text given its ANSI form. The
// copy lands in temps (released after the call). Answers the copy, or null
// with the error word set.
ValueCore* NativeCopy(ScriptContext* ctx, const ValueCore& v, std::vector<ValueCore>& temps) {
    ValueCore tmp;
    memset(&tmp, 0, sizeof tmp);
    uint16_t saved = ctx->err.error;
    // Cleared so that HasError reports only on this conversion. The earlier word returns on
    // success alone; after a failure the new error stays for the caller.
    ctx->err.error = 0;
    if (v.type & VT_Q_VARIANT) {
        ComVariantCopy(ctx, v.type, &v, &tmp);
        if (HasError(ctx)) return nullptr;
        tmp.type = v.type & (VT_Q_VARIANT | VT_Q_OBJECT);
        tmp.ival = tmp.type & VT_Q_OBJECT ? tmp.ival : 0;
        if (!ComValueToNativeEx(ctx, &tmp)) {
            ReleaseTemp(ctx, tmp);
            if (!HasError(ctx)) SetError(ctx, MSG_VARIANT_COULD_NOT_BE_CONVERTED_TO_QEL);
            return nullptr;
        }
        // The COM part is freed while the type still carries its bits; only then do they come off,
        // leaving the temp marked as a native value.
        ComValueFree(tmp.type, &tmp);
        tmp.type &= ~(VT_Q_VARIANT | VT_Q_OBJECT);
    } else {
        tmp.fval = v.fval;
        tmp.ival = v.ival;
        tmp.type = v.type & (VT_Q_INT | VT_Q_FLOAT);
        if ((v.type & VT_Q_WIDE) && v.wide) {
            tmp.wide = HeapDupWide(ctx, HeapPtrW(ctx, v.wide));
            if (!tmp.wide) {
                SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
                return nullptr;
            }
            tmp.type |= VT_Q_WIDE;
        }
    }
    if ((tmp.type & VT_Q_WIDE) && !(tmp.type & VT_Q_TEXT) && !(tmp.type & VT_Q_ARRAY)) {
        if (!ValueToText(ctx, &tmp)) {
            ReleaseTemp(ctx, tmp);
            if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
            return nullptr;
        }
    }
    ctx->err.error = saved;
    // The pointer handed back is good only until the next value is added, because the vector may
    // then move its storage; callers use it at once.
    temps.push_back(tmp);
    return &temps.back();
}

// One cell in the 20-byte form; the text field is a heap offset.
bool CellToArgV2(ScriptContext* ctx, const ValueCore& c, ExtenderArgV2& e, std::vector<ValueCore>& temps) {
    if (c.type & VT_Q_ARRAY) {
        SetError(ctx, MSG_CANNOT_CREATE_EMBEDDED_ARRAYS);
        return false;
    }
    const ValueCore* v = &c;
    if (!IsPlain(c.type) || (c.type & VT_Q_VARIANT)) {
        v = NativeCopy(ctx, c, temps);
        if (!v) return false;
        if (v->type & VT_Q_ARRAY) {
            SetError(ctx, MSG_CANNOT_CREATE_EMBEDDED_ARRAYS);
            return false;
        }
    }
    e.fval = v->fval;
    e.ival = v->ival;
    e.flags = v->type & kPlain;
    e.text = (v->type & VT_Q_TEXT) ? v->text : 0;
    return true;
}

// Writes an array header over the slot and copies the cells into a block of their own: a 2 by 3
// array gives 6 elements, 120 bytes. An array without dimensions succeeds with elements left at 0.
// After a failure the caller must still run ExtenderArgsFree.
bool ArrayExport(ScriptContext* ctx, const ArrayBlockHeader* a, ExtenderArgV2& slot, std::vector<ValueCore>& temps) {
    auto* h = reinterpret_cast<ExtenderArrayV2*>(&slot);
    memset(h, 0, sizeof *h);
    h->flags = VT_Q_ARRAY;
    if (!a || !ArrayBlockLive(a) || (a->dimCount && ArrayCellsUnreadable(a))) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return false;
    }
    if (a->dimCount == 0) return true;
    // The header stores each dimension in 16 bits: 65535 still fits, while 65536 would turn into
    // 0.
    for (int i = 0; i < a->dimCount; ++i)
        if (a->dims[i] > 0xFFFF) {
            SetError(ctx, MSG_ARRAY_TOO_LARGE_FOR_THIS_EXTENDER_VERSION);
            return false;
        }
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(a->cellCount) * sizeof(ExtenderArgV2));
    auto* e = block ? static_cast<ExtenderArgV2*>(GlobalLock(block)) : nullptr;
    if (!e) {
        if (block) GlobalFree(block);
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_ARRAY_COPY);
        return false;
    }
    for (int i = 0; i < a->dimCount; ++i) h->dims[i] = uint16_t(a->dims[i]);
    h->dimCount = a->dimCount;
    h->elementType = a->elementType;
    // Entered before the cells are converted, so that FreeElements finds the block if a conversion
    // fails halfway.
    h->elements = uint32_t(uintptr_t(e));
    for (uint32_t i = 0; i < a->cellCount; ++i)
        if (!CellToArgV2(ctx, a->cells[i], e[i], temps)) return false;
    return true;
}

void FreeElements(ExtenderArgV2& slot) {
    auto* h = reinterpret_cast<ExtenderArrayV2*>(&slot);
    if (!(h->flags & VT_Q_ARRAY) || !h->elements) return;
    // The slot keeps only the locked address, so the handle needed for unlocking and freeing is
    // looked up from it.
    HGLOBAL block = GlobalHandle(reinterpret_cast<void*>(uintptr_t(h->elements)));
    if (block) {
        GlobalUnlock(block);
        GlobalFree(block);
    }
    h->elements = 0;
}

// Flags must match first; then the first bit set among integer, float and text decides. Texts with
// different offsets are compared by content, so a fresh conversion of an unchanged cell still
// counts as the same.
bool SameElement(ScriptContext* ctx, const ExtenderArgV2& now, const ExtenderArgV2& e) {
    if (now.flags != e.flags) return false;
    if (e.flags & VT_Q_INT) return now.ival == e.ival;
    if (e.flags & VT_Q_FLOAT) return now.fval == e.fval;
    if (e.flags & VT_Q_TEXT) {
        if (now.text == e.text) return true;
        if (!now.text || !e.text) return false;
        return strcmp(HeapPtr(ctx, now.text), HeapPtr(ctx, e.text)) == 0;
    }
    return true;
}

}  // namespace

// Reads all sixteen records whatever the call uses, so the caller must supply that many. Answers
// 1, or 0 with everything built so far freed. Text fields of the slots hold addresses here,
// whereas array elements hold heap offsets.
int ExtenderArgsToV2(ScriptContext* ctx, const ExtenderArg* in, ExtenderV2Args& out) {
    memset(out.v, 0, sizeof out.v);
    out.temps.clear();
    out.temps.reserve(16);
    for (int i = 0; i < 16; ++i) {
        const ExtenderArg& r = in[i];
        ExtenderArgV2& v = out.v[i];
        if (IsPlain(r.flags) && !(r.flags & VT_Q_ARRAY)) {
            v.fval = r.fval;
            v.ival = r.ival;
            v.flags = r.flags & kPlain;
            v.text = uint32_t(uintptr_t(r.text));
            continue;
        }
        bool ok = true;
        if (r.flags & VT_Q_ARRAY) {
            ok = ArrayExport(ctx, static_cast<const ArrayBlockHeader*>(r.text), v, out.temps);
        } else {
            // A COM value or a UTF-16 text: its native, ANSI form for the call.
            ValueCore src;
            memset(&src, 0, sizeof src);
            src.variant = r.variant;
            src.fval = r.fval;
            src.ival = r.ival;
            src.type = r.flags;
            if ((r.flags & VT_Q_WIDE) && r.text && !(r.flags & VT_Q_VARIANT)) {
                // NativeCopy expects a heap offset, but the record holds a plain address, so the
                // text goes through the heap first. NativeCopy makes its own duplicate, which is
                // why this one can be freed right after it.
                src.wide = HeapDupWide(ctx, static_cast<const wchar_t*>(r.text));
                if (!src.wide) {
                    SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
                    ok = false;
                }
            }
            const ValueCore* n = ok ? NativeCopy(ctx, src, out.temps) : nullptr;
            if (src.wide) VFree(ctx, src.wide);
            if (!n) {
                ok = false;
            } else if (n->type & VT_Q_ARRAY) {
                // A COM value may turn out to be an array. Its record has no VT_Q_ARRAY flag, so
                // ExtenderArrayCopyBack passes it over and changes to its elements are not carried
                // back.
                ok = ArrayExport(ctx, ArrayOf(n), v, out.temps);
            } else {
                v.fval = n->fval;
                v.ival = n->ival;
                v.flags = n->type & kPlain;
                v.text = (n->type & VT_Q_TEXT) ? uint32_t(uintptr_t(HeapPtr(ctx, n->text))) : 0;
            }
        }
        if (!ok) {
            ExtenderArgsFree(ctx, out);
            return 0;
        }
    }
    return 1;
}

void ExtenderArrayCopyBack(ScriptContext* ctx, const ExtenderArg* in, ExtenderV2Args& out) {
    uint16_t saved = ctx->err.error;
    for (int i = 0; i < 16; ++i) {
        if (!(in[i].flags & VT_Q_ARRAY)) continue;
        auto* h = reinterpret_cast<ExtenderArrayV2*>(&out.v[i]);
        auto* a = static_cast<ArrayBlockHeader*>(in[i].text);
        // The call may have changed the header or the script's array, so both must still agree in
        // shape and type before elements are matched by index; otherwise the array is skipped
        // without an error.
        if (!h->elements || !a || !ArrayBlockLive(a) || a->dimCount != h->dimCount ||
            a->elementType != h->elementType)
            continue;
        uint64_t cells = 1;
        bool same = true;
        for (int d = 0; d < a->dimCount; ++d) {
            same = same && a->dims[d] == h->dims[d];
            cells *= h->dims[d];
        }
        auto* e = reinterpret_cast<ExtenderArgV2*>(uintptr_t(h->elements));
        if (!same || cells != a->cellCount || ArrayCellsUnwritable(a) ||
            PointerProbeRead(e, uint32_t(cells * sizeof(ExtenderArgV2))))
            continue;
        for (uint32_t c = 0; c < a->cellCount; ++c) {
            ValueCore& cell = a->cells[c];
            ExtenderArgV2 now;
            memset(&now, 0, sizeof now);
            ctx->err.error = 0;
            // The comparison's own conversions go right after it.
            std::vector<ValueCore> scratch;
            // The cell is converted afresh and compared, so only changed elements are written. An
            // untouched COM or UTF-16 cell thus keeps its original kind instead of becoming its
            // native copy. Cells that cannot be converted, such as nested arrays, stay as they
            // are.
            bool comparable = (cell.type & VT_Q_ARRAY) || CellToArgV2(ctx, cell, now, scratch);
            bool same = comparable && SameElement(ctx, now, e[c]);
            for (ValueCore& t : scratch) ReleaseTemp(ctx, t);
            if (!comparable || same) continue;
            ReleaseValue(ctx, &cell, 0, VK_CELL);
            memset(&cell, 0, sizeof cell);
            cell.fval = e[c].fval;
            cell.ival = e[c].ival;
            cell.type = e[c].flags & kPlain;
            cell.text = (cell.type & VT_Q_TEXT) ? e[c].text : 0;
            if (!cell.text) cell.type &= ~VT_Q_TEXT;
            // A cell must not end up without a type: an element with only VT_Q_TEXT and offset 0
            // loses that bit above and becomes an integer with the element's ival.
            if (!cell.type) cell.type = VT_Q_INT;
            // A text the cell takes over no longer belongs to the call.
            for (ValueCore& t : out.temps)
                if ((t.type & VT_Q_TEXT) && t.text == cell.text && cell.text) {
                    t.text = 0;
                    t.type &= ~VT_Q_TEXT;
                }
        }
    }
    ctx->err.error = saved;
}

// Works on half-filled slots as well, and a repeated call finds nothing to free, since the element
// addresses are zeroed and the temps cleared.
void ExtenderArgsFree(ScriptContext* ctx, ExtenderV2Args& out) {
    for (int i = 0; i < 16; ++i) FreeElements(out.v[i]);
    for (ValueCore& t : out.temps) ReleaseTemp(ctx, t);
    out.temps.clear();
}

// The error word must be clear on entry, because one already set is taken for a failed copy. On
// failure out holds an empty VARIANT; on success the caller owns it and must clear it.
int ExtenderVariantForCall(ScriptContext* ctx, const ValueCore& src, VARIANT* out) {
    ValueCore dst;
    memset(&dst, 0, sizeof dst);
    VariantInit(&out[0]);
    ComVariantCopy(ctx, src.type, &src, &dst);
    if (HasError(ctx)) return 0;
    if ((src.type & (VT_Q_VARIANT | VT_Q_OBJECT)) == (VT_Q_VARIANT | VT_Q_OBJECT)) {
        uint32_t type = src.type;
        int32_t integer = dst.ival;
        // An object is known by its integer, which is exchanged here for a dispatch pointer inside
        // the copy.
        if (!ComHandleToDispatch(ctx, &type, &integer, &dst.variant)) {
            ComValueFree(VT_Q_VARIANT | VT_Q_OBJECT, &dst);
            if (!HasError(ctx)) SetError(ctx, MSG_VARIANT_COULD_NOT_BE_CONVERTED_TO_QEL);
            return 0;
        }
    }
    *out = dst.variant;
    return 1;
}

// Each COM record gets its own copy, while the original VARIANT stays with its owner. If record 2
// fails, records 0 and 1 are released and record 2 is left unchanged.
int ExtenderComArgsPrepare(ScriptContext* ctx, ExtenderArg* records, int count) {
    if (count > 16) count = 16;
    for (int i = 0; i < count; ++i) {
        ExtenderArg& r = records[i];
        if (!(r.flags & VT_Q_VARIANT)) continue;
        ValueCore src;
        memset(&src, 0, sizeof src);
        src.variant = r.variant;
        src.ival = r.ival;
        src.type = r.flags;
        VARIANT copy;
        if (!ExtenderVariantForCall(ctx, src, &copy)) {
            ExtenderComArgsRelease(records, i);
            return 0;
        }
        r.variant = copy;
        if (r.flags & VT_Q_OBJECT) {
            // The extender sees a plain dispatch pointer.
            r.flags &= ~VT_Q_OBJECT;
            r.ival = 0;
        }
    }
    return 1;
}

// Call this only for records that were prepared, since it would otherwise clear the owner's
// VARIANTs. VariantClear leaves each one empty, so clearing again does no harm.
void ExtenderComArgsRelease(ExtenderArg* records, int count) {
    if (count > 16) count = 16;
    for (int i = 0; i < count; ++i)
        if (records[i].flags & VT_Q_VARIANT) VariantClear(&records[i].variant);
}
