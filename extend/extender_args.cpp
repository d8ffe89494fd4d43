// extender_args.cpp: the argument forms of the older interface levels and of
// COM values: ExtenderArg records narrowed to the 20-byte form of levels 2
// and 3 (arrays laid out as element blocks and copied back after the call),
// and the COM values of levels 4 and 5 copied for the call.
#include "extend/extender_internal.h"
#include "com/com_services.h"
#include "engine/array_store.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/values.h"
#include "system/system_services.h"

#include <string.h>

namespace {

const uint32_t kPlain = VT_Q_INT | VT_Q_TEXT | VT_Q_FLOAT;

bool IsPlain(uint32_t f) { return (f & kPlain) || !(f & (VT_Q_WIDE | VT_Q_ARRAY | VT_Q_VARIANT)); }

// One cell in the 20-byte form; the text field is the cell's heap offset.
// A cell with only a UTF-16 text gets its ANSI form first.
bool CellToArgV2(ScriptContext* ctx, ValueCore& c, ExtenderArgV2& e) {
    if (c.type & VT_Q_ARRAY) {
        SetError(ctx, MSG_CANNOT_CREATE_EMBEDDED_ARRAYS);
        return false;
    }
    if (!IsPlain(c.type)) {
        if (c.type & VT_Q_VARIANT) return ExtendNotBuilt(ctx) != 0;
        if (!ValueToText(ctx, &c)) {
            if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
            return false;
        }
    }
    e.fval = c.fval;
    e.ival = c.ival;
    e.flags = c.type & kPlain;
    e.text = (c.type & VT_Q_TEXT) ? c.text : 0;
    return true;
}

bool ArrayExport(ScriptContext* ctx, const ExtenderArg& in, ExtenderArgV2& slot) {
    auto* a = reinterpret_cast<ArrayBlockHeader*>(in.text);
    auto* h = reinterpret_cast<ExtenderArrayV2*>(&slot);
    memset(h, 0, sizeof *h);
    h->flags = VT_Q_ARRAY;
    if (!(in.flags & VT_Q_ARRAY)) {
        SetError(ctx, MSG_VARIABLE_NOT_ARRAY);
        return false;
    }
    if (!a || !ArrayBlockLive(a) || (a->dimCount && ArrayCellsUnreadable(a))) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return false;
    }
    if (a->dimCount == 0) return true;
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
    h->elements = uint32_t(uintptr_t(e));
    for (uint32_t i = 0; i < a->cellCount; ++i)
        if (!CellToArgV2(ctx, a->cells[i], e[i])) return false;
    return true;
}

void FreeElements(ExtenderArgV2& slot) {
    auto* h = reinterpret_cast<ExtenderArrayV2*>(&slot);
    if (!(h->flags & VT_Q_ARRAY) || !h->elements) return;
    HGLOBAL block = GlobalHandle(reinterpret_cast<void*>(uintptr_t(h->elements)));
    if (block) {
        GlobalUnlock(block);
        GlobalFree(block);
    }
    h->elements = 0;
}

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

int ExtenderArgsToV2(ScriptContext* ctx, const ExtenderArg* in, ExtenderV2Args& out) {
    memset(&out, 0, sizeof out);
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
        bool ok;
        if (r.flags & VT_Q_ARRAY) {
            ok = ArrayExport(ctx, r, v);
        } else if (r.flags & VT_Q_WIDE) {
            // A UTF-16 text gets an ANSI form for the call.
            ValueCore tmp;
            memset(&tmp, 0, sizeof tmp);
            const wchar_t* w = static_cast<const wchar_t*>(r.text);
            tmp.fval = r.fval;
            tmp.ival = r.ival;
            tmp.type = r.flags & (VT_Q_INT | VT_Q_FLOAT);
            if (w) tmp.wide = HeapDupWide(ctx, w);
            if (w && !tmp.wide) {
                SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
                ok = false;
            } else {
                tmp.type |= VT_Q_WIDE;
                ok = ValueToText(ctx, &tmp) != 0;
                if (!ok && !HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
                if (tmp.wide) VFree(ctx, tmp.wide);
                if (ok) {
                    out.temp[i] = tmp.text;
                    v.fval = tmp.fval;
                    v.ival = tmp.ival;
                    v.flags = tmp.type & kPlain;
                    v.text = uint32_t(uintptr_t(HeapPtr(ctx, tmp.text)));
                }
            }
        } else {
            ok = ExtendNotBuilt(ctx) != 0;   // COM values need the COM subsystem
        }
        if (!ok) {
            ExtenderArgsFree(ctx, out);
            return 0;
        }
    }
    return 1;
}

void ExtenderArrayCopyBack(ScriptContext* ctx, const ExtenderArg* in, ExtenderV2Args& out) {
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    for (int i = 0; i < 16; ++i) {
        if (!(in[i].flags & VT_Q_ARRAY)) continue;
        auto* h = reinterpret_cast<ExtenderArrayV2*>(&out.v[i]);
        auto* a = reinterpret_cast<ArrayBlockHeader*>(in[i].text);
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
            if (!(cell.type & VT_Q_ARRAY) && !CellToArgV2(ctx, cell, now)) continue;
            if (SameElement(ctx, now, e[c])) continue;
            ReleaseValue(ctx, &cell, 0, VK_CELL);
            memset(&cell, 0, sizeof cell);
            cell.fval = e[c].fval;
            cell.ival = e[c].ival;
            cell.type = e[c].flags & kPlain;
            cell.text = (cell.type & VT_Q_TEXT) ? e[c].text : 0;
            if (!cell.text) cell.type &= ~VT_Q_TEXT;
            if (!cell.type) cell.type = VT_Q_INT;
        }
    }
    keep.Restore();
}

void ExtenderArgsFree(ScriptContext* ctx, ExtenderV2Args& out) {
    for (int i = 0; i < 16; ++i) {
        FreeElements(out.v[i]);
        if (out.temp[i]) {
            VFree(ctx, out.temp[i]);
            out.temp[i] = 0;
        }
    }
}

int ExtenderComArgsPrepare(ScriptContext* ctx, ExtenderArg* records, int count) {
    if (count > 16) count = 16;
    for (int i = 0; i < count; ++i) {
        ExtenderArg& r = records[i];
        if (!(r.flags & VT_Q_VARIANT)) continue;
        if (r.flags & VT_Q_OBJECT) {
            // Object handles become dispatch pointers in the COM subsystem.
            ExtenderComArgsRelease(records, i);
            return ExtendNotBuilt(ctx);
        }
        ValueCore src, dst;
        memset(&src, 0, sizeof src);
        memset(&dst, 0, sizeof dst);
        src.variant = r.variant;
        ComVariantCopy(ctx, VT_Q_VARIANT, &src, &dst);
        if (HasError(ctx)) {
            ExtenderComArgsRelease(records, i);
            return 0;
        }
        r.variant = dst.variant;
    }
    return 1;
}

void ExtenderComArgsRelease(ExtenderArg* records, int count) {
    if (count > 16) count = 16;
    for (int i = 0; i < count; ++i)
        if (records[i].flags & VT_Q_VARIANT) VariantClear(&records[i].variant);
}
