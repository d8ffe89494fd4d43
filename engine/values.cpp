// values.cpp: value records: initialise, copy, release and convert.
#include "engine/values.h"
#include "engine/array_store.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/numtext.h"
#include "com/com_services.h"

#include <math.h>
#include <string.h>

// Keeps each script value in one record that may hold several forms at once: the type bits tell
// which of ival, fval, text, wide and variant count, and text and wide are heap offsets with 0 for
// none. InitValue starts a record, CopyValue passes one on by sharing or duplicating what it
// refers to, and ReleaseValue lets go of what the record owns. The conversions work in place, and
// strings go through the text form on their way to a number. While VT_Q_ARRAY is set, text refers
// to an array instead, so that bit is tested before text is used as characters.
int PendingMathError = 0;

namespace {

ValueCore* CoreOf(void* rec) { return static_cast<ValueCore*>(rec); }

// The ANSI text of a wide text, converted with the context's code page.
uint32_t WideToHeapText(ScriptContext* ctx, const wchar_t* w) {
    // Called with length -1, the sizing call counts the closing zero too, so n is the whole
    // allocation and the second call writes the terminator itself.
    int n = WideCharToMultiByte(ctx->settings.codePage, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return HeapDupText(ctx, "");
    uint32_t off = VMalloc(ctx, uint32_t(n));
    if (!off) return 0;
    WideCharToMultiByte(ctx->settings.codePage, 0, w, -1, HeapPtr(ctx, off), n, nullptr, nullptr);
    return off;
}

uint32_t TextToHeapWide(ScriptContext* ctx, const char* s) {
    int n = MultiByteToWideChar(ctx->settings.codePage, 0, s, -1, nullptr, 0);
    if (n <= 0) return HeapDupWide(ctx, L"");
    // n counts wide units, terminator included, and VMalloc takes bytes: "ab" gives n = 3 and 6
    // bytes.
    uint32_t off = VMalloc(ctx, uint32_t(n) * 2);
    if (!off) return 0;
    MultiByteToWideChar(ctx->settings.codePage, 0, s, -1, HeapPtrW(ctx, off), n);
    return off;
}

// The text that ValueToText makes from a number form (no heap involved).
bool NumberText(ScriptContext* ctx, ValueCore* v, char* buf) {
    // The integer form wins when both number bits are set, as after ValueToFloat has added a float
    // to an integer.
    if (v->type & VT_Q_INT) {
        IntToText(v->ival, buf, 10);
        return true;
    }
    if (v->type & VT_Q_FLOAT) return FormatFloat(ctx, &v->fval, buf) != 0;
    return false;
}

// Accepts leading spaces, any run of signs, then at least one digit and nothing after it: " -12"
// passes, while "12.5", "12 " and "+" do not.
bool IsIntegerSyntax(const char* s) {
    while (*s == ' ') ++s;
    while (*s == '+' || *s == '-') ++s;
    if (*s < '0' || *s > '9') return false;
    while (*s >= '0' && *s <= '9') ++s;
    return *s == 0;
}

}  // namespace

// Overwrites the text and wide offsets without freeing them, so a record in use must go through
// ReleaseValue first. With VM_KEEPVARIANT the variant's bytes stay, though the type no longer
// marks them as in use.
int InitValue(ScriptContext*, void* rec, int mode, int32_t n) {
    int kind = mode & 0xF;
    if (kind < 1 || kind > 3) return 0;
    ValueCore* v = CoreOf(rec);
    if (!(mode & VM_KEEPVARIANT)) {
        memset(&v->variant, 0, sizeof v->variant);
        v->variant.vt = VT_EMPTY;
    }
    v->fval = 0.0;
    v->ival = n;
    v->type = VT_Q_INT;
    v->text = 0;
    v->wide = 0;
    if (kind == VK_VALUE) {
        resultants* r = static_cast<resultants*>(rec);
        r->cell = nullptr;
        r->variable = QEL_NO_VAR;
        r->frame = QEL_NO_FRAME;
    }
    return 1;
}

// Frees what the record owns and clears the matching type bits; integer and float bits survive, so
// a number stays readable afterwards. With VM_KEEPARRAY an array reference and its bit both stay.
int ReleaseValue(ScriptContext* ctx, void* rec, int index, int mode) {
    int kind = mode & 0xF;
    if (kind < 1 || kind > 3) return 0;
    (void)index;
    ValueCore* v = CoreOf(rec);
    uint32_t t = v->type;
    if (t & VT_Q_ARRAY) {
        if (v->text && !(mode & VM_KEEPARRAY)) {
            ReleaseMyArray(ctx, &v->text, 0);
            t &= ~VT_Q_ARRAY;
        } else if (!(mode & VM_KEEPARRAY)) {
            t &= ~VT_Q_ARRAY;
        }
    } else {
        if ((t & VT_Q_TEXT) && v->text) {
            VFree(ctx, v->text);
            v->text = 0;
        }
        t &= ~VT_Q_TEXT;
    }
    // Tested by the offset and not by VT_Q_WIDE, so a stale nonzero wide would be freed here even
    // when the type does not mention it.
    if (v->wide) {
        VFree(ctx, v->wide);
        v->wide = 0;
    }
    t &= ~VT_Q_WIDE;
    if ((t & VT_Q_VARIANT) && !(mode & VM_KEEPVARIANT)) {
        // A value record linked to a variable may hold only a bitwise copy of that variable's
        // variant (see CopyValue). Freeing it here would pull it from under the variable, so both
        // the variant and its bits are left alone.
        bool linked = kind == VK_VALUE && static_cast<resultants*>(rec)->variable != QEL_NO_VAR;
        if (!linked) {
            ComValueFree(t, v);
            t &= ~(VT_Q_VARIANT | VT_Q_OBJECT);
        }
    }
    v->type = t;
    return 1;
}

// The low four bits of mode give the source kind and the next four the destination kind: 0x321
// reads as variable to value, with VM_KEEPVARIANT and VM_KEEPARRAY. The fields are first copied as
// they are, and the flags then decide what gets a copy or a holder of its own.
int CopyValue(ScriptContext* ctx, const void* src, void* dst, int index, int mode) {
    int skind = mode & 0xF, dkind = (mode >> 4) & 0xF;
    if (skind < 1 || skind > 3 || dkind < 1 || dkind > 3) return 0;
    const ValueCore* s = static_cast<const ValueCore*>(src);
    ValueCore* d = CoreOf(dst);
    void* cell = nullptr;
    uint16_t var = QEL_NO_VAR, frame = QEL_NO_FRAME;
    if (skind == VK_VAR) {
        var = uint16_t(index & 0xFFFF);
        // With VM_KEEPVARIANT the index carries the frame in its high word: 0x00030005 means entry
        // 5 of frame 3. Otherwise the variable is taken to be in the current frame.
        frame = (mode & VM_KEEPVARIANT) ? uint16_t(uint32_t(index) >> 16) : ctx->vars.frameId;
    } else if (skind == VK_VALUE) {
        const resultants* r = static_cast<const resultants*>(src);
        cell = r->cell;
        var = r->variable;
        frame = r->frame;
    } else {
        cell = const_cast<void*>(src);
        var = QEL_CELL_VAR;
    }
    if (s != d) {
        d->variant = s->variant;
        d->fval = s->fval;
        d->ival = s->ival;
        d->type = s->type;
        d->text = s->text;
        d->wide = s->wide;
    }
    if (dkind == VK_VALUE) {
        resultants* r = static_cast<resultants*>(dst);
        r->cell = cell;
        r->variable = var;
        r->frame = frame;
    }
    // Without this flag both records hold the same heap offsets, and only one of them may release
    // them. An array's text field is skipped because it does not refer to characters.
    if (mode & VM_KEEPARRAY) {
        if ((d->type & VT_Q_TEXT) && !(d->type & VT_Q_ARRAY) && d->text) {
            d->text = HeapDupText(ctx, HeapPtr(ctx, s->text));
            if (!d->text) {
                SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
                return 0;
            }
        }
        if ((d->type & VT_Q_WIDE) && d->wide) {
            d->wide = HeapDupWide(ctx, HeapPtrW(ctx, s->wide));
            if (!d->wide) {
                SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
                return 0;
            }
        }
    }
    if ((mode & VM_COPYVARIANT) && (d->type & VT_Q_VARIANT)) ComVariantCopy(ctx, d->type, s, d);
    // An array is shared and not duplicated; the added holder accounts for the second record that
    // now refers to it.
    if ((mode & VM_LOCKARRAY) && (d->type & VT_Q_ARRAY)) ArrayAddHolder(ArrayOf(d));
    return 1;
}

// Adds the text form beside those already there; a wide text is preferred to a number as its
// source. Arrays answer 0 without setting an error.
int ValueToText(ScriptContext* ctx, ValueCore* v) {
    if (v->type & VT_Q_ARRAY) return 0;
    if (v->type & VT_Q_TEXT) return 1;
    if (v->type & VT_Q_VARIANT) {
        ComValueConvert(ctx, 2, v);
        return HasError(ctx) ? 0 : ((v->type & VT_Q_TEXT) ? 1 : 0);
    }
    if ((v->type & VT_Q_WIDE) && v->wide) {
        uint32_t off = WideToHeapText(ctx, HeapPtrW(ctx, v->wide));
        if (!off) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return 0;
        }
        v->text = off;
        v->type |= VT_Q_TEXT;
        return 1;
    }
    char buf[FLOAT_TEXT_MAX];
    if (!(v->type & (VT_Q_INT | VT_Q_FLOAT))) return 0;
    if (!NumberText(ctx, v, buf)) return 0;
    uint32_t off = HeapDupText(ctx, buf);
    if (!off) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return 0;
    }
    v->text = off;
    v->type |= VT_Q_TEXT;
    return 1;
}

int ValueToTextW(ScriptContext* ctx, ValueCore* v) {
    if (v->type & VT_Q_ARRAY) return 0;
    if (v->type & VT_Q_WIDE) return 1;
    if (v->type & VT_Q_VARIANT) {
        ComValueConvert(ctx, 128, v);
        return HasError(ctx) ? 0 : ((v->type & VT_Q_WIDE) ? 1 : 0);
    }
    uint32_t off;
    if (v->type & VT_Q_TEXT) {
        off = TextToHeapWide(ctx, v->text ? HeapPtr(ctx, v->text) : "");
    } else {
        char buf[FLOAT_TEXT_MAX];
        if (!(v->type & (VT_Q_INT | VT_Q_FLOAT))) return 0;
        if (!NumberText(ctx, v, buf)) return 0;
        off = TextToHeapWide(ctx, buf);
    }
    if (!off) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return 0;
    }
    v->wide = off;
    v->type |= VT_Q_WIDE;
    return 1;
}

int ValueToFloat(ScriptContext* ctx, ValueCore* v) {
    if (v->type & VT_Q_FLOAT) return 1;
    if (v->type & VT_Q_ARRAY) return 0;
    if (v->type & VT_Q_VARIANT) {
        if (!ComValueIsBstr(v)) {
            if (ComValueConvert(ctx, 32, v) && (v->type & VT_Q_FLOAT)) return 1;
            SetError(ctx, 0);
            return 0;
        }
        ComValueConvert(ctx, 2, v);
        if (HasError(ctx) || !(v->type & VT_Q_TEXT)) return 0;
    } else if ((v->type & VT_Q_WIDE) && !(v->type & (VT_Q_TEXT | VT_Q_INT))) {
        if (!ValueToText(ctx, v)) return 0;
    }
    // Tried before the text, so a record holding both forms converts from ival without parsing.
    if (v->type & VT_Q_INT) {
        v->fval = double(v->ival);
        v->type |= VT_Q_FLOAT;
        return 1;
    }
    if (v->type & VT_Q_TEXT) {
        double d = 0;
        if (TextToFloat(ctx, v->text ? HeapPtr(ctx, v->text) : "", &d)) {
            v->fval = d;
            v->type |= VT_Q_FLOAT;
            return 1;
        }
        SetError(ctx, 0);
    }
    return 0;
}

// Answers 1 with ival valid, or 0 when the value has no acceptable integer form. Only numbers can
// be rounded: a text such as "12.5" is refused even when roundingAllowed is set.
int ValueToInteger(ScriptContext* ctx, ValueCore* v, int roundingAllowed) {
    if (v->type & VT_Q_INT) return 1;
    if (v->type & VT_Q_ARRAY) return 0;
    if (v->type & VT_Q_FLOAT) {
        if (!roundingAllowed) return 0;
        double x = v->fval;
        // Written as a negated range test so that a NaN, which fails both comparisons, is refused
        // too. The limits leave room for the half added next, keeping the cast within int32_t.
        if (!(x <= 2147483645.0 && x >= -2147483645.0)) return 0;
        // The cast cuts toward zero, so adding a half away from zero rounds halves outward: 2.5
        // becomes 3 and -2.5 becomes -3.
        double r = x < 0 ? x - 0.5 : x + 0.5;
        v->ival = int32_t(r);
        // The float bit is dropped, since fval may no longer equal the rounded ival.
        v->type = (v->type & ~VT_Q_FLOAT) | VT_Q_INT;
        // A pending math error is reported once, here, and cleared so that a later conversion does
        // not report it again.
        if (PendingMathError) {
            SetError(ctx, PendingMathError);
            PendingMathError = 0;
            return 0;
        }
        return 1;
    }
    if (v->type & VT_Q_VARIANT) {
        if (ComValueIsBstr(v)) {
            ComValueConvert(ctx, 2, v);
            if (HasError(ctx) || !(v->type & VT_Q_TEXT)) return 0;
        } else {
            if (!roundingAllowed && ComValueIsFloat(v)) return 0;
            if (ComValueConvert(ctx, 1, v) && (v->type & VT_Q_INT)) return 1;
            SetError(ctx, 0);
            return 0;
        }
    } else if ((v->type & VT_Q_WIDE) && !(v->type & VT_Q_TEXT)) {
        if (!ValueToText(ctx, v)) return 0;
    }
    if (v->type & VT_Q_TEXT) {
        const char* s = v->text ? HeapPtr(ctx, v->text) : "";
        // Cleared before the syntax check, so a refused text leaves ival at 0 without VT_Q_INT.
        v->ival = 0;
        if (!*s || !IsIntegerSyntax(s)) return 0;
        v->ival = TextToInt(s);
        v->type |= VT_Q_INT;
        return 1;
    }
    return 0;
}

int SetResultText(ScriptContext* ctx, resultants* r, const char* text, int len) {
    uint32_t off = HeapDupText(ctx, text, len);
    if (!off) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return 0;
    }
    r->text = off;
    // Assigned and not or-ed: the text becomes the only form. When memory runs out the record is
    // left as it was.
    r->type = VT_Q_TEXT;
    return 1;
}

int SetResultWide(ScriptContext* ctx, resultants* r, const wchar_t* text, int len) {
    uint32_t off = HeapDupWide(ctx, text, len);
    if (!off) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return 0;
    }
    r->wide = off;
    r->type = VT_Q_WIDE;
    return 1;
}

void SetResultInt(resultants* r, int32_t v) {
    r->ival = v;
    r->type = VT_Q_INT;
}

void SetResultFloat(resultants* r, double v) {
    r->fval = v;
    r->type = VT_Q_FLOAT;
}
