// extender_answers.cpp: the three answer routines through which an extender
// (or the host) delivers a function's result or its error text, and the
// import of an array answered in the 20-byte element form.
#include "extend/extender_internal.h"
#include "com/com_services.h"
#include "engine/array_store.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "engine/values.h"
#include "system/system_services.h"

#include <string.h>

namespace {

// The return code decides where an outcome goes: below zero an error text is recorded in the
// context, otherwise a value lands in services->result. The entries form a chain: ExtenderAnswerV1
// builds a 20-byte record from loose arguments, ExtenderAnswerV2 widens such a record, and
// ZolvarAnswer stores it. Arrays in the element form leave the chain at ExtenderAnswerV2 and go to
// ExtenderArrayImport. A stored value ends with ClearLink, so the result refers to no variable,
// cell or frame.
void ClearLink(resultants* r) {
    r->cell = nullptr;
    r->variable = QEL_NO_VAR;
    r->frame = QEL_NO_FRAME;
}

}  // namespace

// Builds a fresh engine array and touches R only once that has succeeded; answers 1, or 0 when the
// header is refused or the array cannot be made. The error word comes back as it was, so the
// caller reports failure by its own code.
int ExtenderArrayImport(ScriptContext* ctx, const ExtenderArrayV2* h, resultants* R) {
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    int dims[5];
    uint64_t cells = 1;
    for (int i = 0; i < 5; ++i) {
        dims[i] = i < h->dimCount ? h->dims[i] : 0;
        if (i < h->dimCount) cells *= h->dims[i];
    }
    if (h->dimCount == 0) {
        resultants made;
        ClearValue(&made);
        int r = CreateMyArray(ctx, &made, 0, 0, 0, 0, 0, 0, 0);
        keep.Restore();
        if (r < 0) return 0;
        R->text = made.text;
        R->type = VT_Q_ARRAY;
        return 1;
    }
    // The size limit keeps the 32-bit byte count given to the probe from being cut: at 20 bytes an
    // element, 107374182 cells pass and 107374183 do not. A zero dimension makes the product 0 and
    // is refused here too.
    if (h->dimCount > 5 || cells == 0 || cells * sizeof(ExtenderArgV2) > 0x7FFFFFFF) return 0;
    const auto* e = reinterpret_cast<const ExtenderArgV2*>(uintptr_t(h->elements));
    if (!e || PointerProbeRead(e, uint32_t(cells * sizeof(ExtenderArgV2)))) return 0;
    resultants made;
    ClearValue(&made);
    int r = CreateMyArray(ctx, &made, dims[0], dims[1], dims[2], dims[3], dims[4], h->elementType, h->dimCount);
    keep.Restore();
    if (r != 1) return 0;
    ArrayBlockHeader* a = ArrayOf(&made);
    // The copy loop runs to the new block's cellCount, while the probe covered the header's cell
    // count; this comparison keeps the reads of e inside the probed range.
    bool agrees = a->dimCount == h->dimCount && a->elementType == h->elementType && a->cellCount == cells;
    for (int i = 0; agrees && i < h->dimCount; ++i) agrees = a->dims[i] == h->dims[i];
    if (!agrees) {
        ReleaseMyArray(ctx, &made.text, 1);
        return 0;
    }
    for (uint32_t i = 0; i < a->cellCount; ++i) {
        ValueCore& c = a->cells[i];
        c.fval = e[i].fval;
        c.ival = e[i].ival;
        c.type = e[i].flags & (VT_Q_INT | VT_Q_TEXT | VT_Q_FLOAT);
        // The heap offset is taken over, not duplicated. A text flag with offset 0 is dropped, so
        // VT_Q_INT | VT_Q_TEXT without a text becomes plain VT_Q_INT.
        c.text = (c.type & VT_Q_TEXT) ? e[i].text : 0;
        if (!c.text) c.type &= ~VT_Q_TEXT;
        c.wide = 0;
    }
    R->text = made.text;
    R->type = VT_Q_ARRAY;
    return 1;
}

// Answers rc once the value or error text has been handled, and -4 when something needed is
// missing or cannot be stored. An error text needs no result slot, so R is tested only after the
// rc < 0 branches.
extern "C" int __stdcall ZolvarAnswer(int rc, int, ExtenderServices* services, ExtenderArg* value) {
    if (!services || !services->ctx || !value) return -4;
    ScriptContext* ctx = services->ctx;
    resultants* R = services->result;
    uint32_t f = value->flags;
    if ((f & VT_Q_VARIANT) && (f & VT_Q_OBJECT)) return -4;
    if (f & (VT_Q_VARIANT | VT_Q_ARRAY | VT_Q_WIDE | VT_Q_FLOAT | VT_Q_INT)) {
        if (rc < 0) {
            SetExtenderErrorText(ctx, MessageText(ctx, MSG_EXTENDER_ERROR_UNDEFINED_ERROR_OCCURRED, 1));
            return rc;
        }
        if (!R) return -4;
        if (f & VT_Q_VARIANT) {
            ErrorWordKeeper keep(ctx, ErrorKeep::Always);
            ctx->err.error = 0;
            ComVariantCopy(ctx, VT_Q_VARIANT, reinterpret_cast<ValueCore*>(value), R);
            bool failed = HasError(ctx);
            keep.Restore();
            if (failed) return -4;
            R->type = VT_Q_VARIANT;
        } else if (f & VT_Q_ARRAY) {
            R->text = uint32_t(uintptr_t(value->text));
            R->type = VT_Q_ARRAY;
        } else if (f & VT_Q_WIDE) {
            uint32_t off = HeapDupWide(ctx, static_cast<const wchar_t*>(value->text ? value->text : L""));
            if (!off) return -4;
            R->wide = off;
            R->type = VT_Q_WIDE;
        } else if (f & VT_Q_FLOAT) {
            R->fval = value->fval;
            R->type = VT_Q_FLOAT;
        } else {
            R->ival = value->ival;
        }
        ClearLink(R);
        return rc;
    }
    if (rc < 0) {
        SetExtenderErrorText(ctx, static_cast<const char*>(value->text));
        return rc;
    }
    if (!R) return -4;
    if (f & VT_Q_TEXT) {
        uint32_t off = HeapDupText(ctx, static_cast<const char*>(value->text ? value->text : ""));
        if (!off) return -4;
        R->text = off;
        R->type = VT_Q_TEXT;
    } else if (f & EXT_ANSWER_WIDE_AT_IVAL) {
        // Here the 32-bit integer field carries the address of the UTF-16 text; VT_Q_TEXT wins
        // when both flags are set.
        const wchar_t* w = reinterpret_cast<const wchar_t*>(uintptr_t(uint32_t(value->ival)));
        uint32_t off = HeapDupWide(ctx, w ? w : L"");
        if (!off) return -4;
        R->wide = off;
        R->type = VT_Q_WIDE;
    } else {
        return -4;
    }
    ClearLink(R);
    return rc;
}

extern "C" int __stdcall ExtenderAnswerV2(int rc, int reserved, ExtenderServices* services, ExtenderArgV2* value) {
    if (!services || !services->ctx || !value) return -4;
    ScriptContext* ctx = services->ctx;
    if (value->flags & VT_Q_ARRAY) {
        if (rc < 0) {
            SetExtenderErrorText(ctx, MessageText(ctx, MSG_EXTENDER_ERROR_UNDEFINED_ERROR_OCCURRED, 1));
            return rc;
        }
        if (!services->result) return -4;
        if (!ExtenderArrayImport(ctx, reinterpret_cast<const ExtenderArrayV2*>(value), services->result)) return -7;
        ClearLink(services->result);
        return rc;
    }
    ExtenderArg wide;
    memset(&wide, 0, sizeof wide);
    wide.fval = value->fval;
    wide.ival = value->ival;
    wide.flags = value->flags;
    wide.text = reinterpret_cast<void*>(uintptr_t(value->text));
    return ZolvarAnswer(rc, reserved, services, &wide);
}

extern "C" int __stdcall ExtenderAnswerV1(int rc, int reserved, ExtenderServices* services, int type, int integer,
                                          const char* text) {
    if (!services || !services->ctx) return -4;
    ExtenderArgV2 v;
    memset(&v, 0, sizeof v);
    // Type 2 sends its number as text, so "2.5" arrives in fval as 2.5. Type 0 takes the integer
    // argument, and any other type, such as 1, is handed on as text.
    if (type == 2) {
        double d = 0;
        TextToFloat(services->ctx, text ? text : "", &d);
        v.fval = d;
        v.flags = VT_Q_FLOAT;
    } else if (type == 0) {
        v.ival = integer;
        v.flags = VT_Q_INT;
    } else {
        v.text = uint32_t(uintptr_t(text ? text : ""));
        v.flags = VT_Q_TEXT;
    }
    return ExtenderAnswerV2(rc, reserved, services, &v);
}
