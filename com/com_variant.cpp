// com_variant.cpp: values to variants of a requested type and back
// (CResultVar conversions), by-reference storage cells, the variant type
// names and the type texts that ObjectType reads.
#include "com/com_value.h"
#include "engine/array_store.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/evaluator.h"
#include "engine/keywords.h"
#include "engine/heap.h"
#include "engine/numtext.h"
#include "engine/values.h"
#include "textdata/datetime.h"

#include <math.h>
#include <new>
#include <stdio.h>
#include <string.h>

namespace {

// Converts script values in both directions between their native forms and COM variants held in
// the same value. Going out, ToVariant picks a route by the value's type flags, the helper it
// calls builds a plain variant, and ChangeVariantType and then MakeByRef bring that to the
// requested type. Coming back, ToNative adds a number or text form while the variant stays beside
// it. The type word says which fields of the value are live, so a step that replaces the content
// must drop the old texts and reset the flags together. Conversions return 1 or 0, but a 1 from
// ToVariant does not prove that the requested type was reached, which is why BiObjectType compares
// the types afterwards.
const LCID kLocale = 0x400;

}  // namespace

// Arrays and by-reference types count as one 4-byte pointer whatever their base, and VT_VARIANT
// takes 16 bytes, so the sizes are those of a 32-bit process. A type without a known size gives 0,
// and a copy of that size moves nothing.
int VariantElementSize(VARTYPE t) {
    if (t & (VT_ARRAY | VT_BYREF)) return 4;
    switch (t) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_BOOL: case VT_UI2: return 2;
    case VT_I4: case VT_R4: case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_UNKNOWN: case VT_UI4:
    case VT_INT: case VT_UINT: case 38: return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
    case VT_DECIMAL: case VT_VARIANT: return 16;
    default: return 0;
    }
}

// Replaces a by-reference variant by the content of its cell and frees the cell, the counterpart
// of the CoTaskMemAlloc in MakeByRef. It loops because a VT_BYREF|VT_VARIANT cell can hold a
// variant that is itself by reference. A bare VT_BYREF marks an object value and is left alone. A
// null cell yields VT_EMPTY.
void DerefOwnedVariant(VARIANT* v) {
    while ((v->vt & VT_BYREF) && v->vt != VT_BYREF) {
        VARTYPE base = VARTYPE(v->vt & ~VT_BYREF);
        void* cell = v->byref;
        VARIANT out;
        VariantInit(&out);
        if (cell) {
            if (base == VT_VARIANT || base == VT_DECIMAL) {
                memcpy(&out, cell, sizeof out);
                // A DECIMAL fills the whole variant and its first word shares the place of vt, so
                // the type is written after the copy.
                if (base == VT_DECIMAL) out.vt = VT_DECIMAL;
            } else {
                out.vt = base;
                int n = VariantElementSize(base);
                // The data part of a plain variant is 8 bytes wide; larger types took the 16-byte
                // copy above.
                if (n > 8) n = 8;
                memcpy(&out.lVal, cell, size_t(n));
            }
            CoTaskMemFree(cell);
        }
        *v = out;
    }
}

// Frees the ANSI and wide forms. For an array value the text field holds the array's handle
// instead of a text, so it is neither freed nor zeroed here; releasing the array is up to the
// caller.
void CResultVar::DropTexts() {
    if ((val->type & VT_Q_TEXT) && !(val->type & VT_Q_ARRAY) && val->text) VFree(ctx, val->text);
    if (!(val->type & VT_Q_ARRAY)) val->text = 0;
    if (val->wide) VFree(ctx, val->wide);
    val->wide = 0;
    val->type &= ~(VT_Q_TEXT | VT_Q_WIDE);
}

// Moves the plain variant into a new 16-byte cell and leaves a pointer to it. The variant must
// already have the base type of t, unless t asks for VT_VARIANT, which wraps the variant whole.
// For example, VT_I4 with 7 and t = 0x4003 gives a cell starting with 7 and vt = 0x4003. A refused
// type returns 0 without setting an error; a failed allocation sets one.
int CResultVar::MakeByRef(VARTYPE t) {
    VARTYPE b = VARTYPE(t & ~VT_BYREF);
    VARIANT& v = val->variant;
    if (b != v.vt && b != VT_VARIANT) return 0;
    bool accepted = (t & VT_ARRAY) ? true : (t >= 0x4002 && t <= 0x4015 && t != 0x400F);
    if (!accepted) return 0;
    void* cell = CoTaskMemAlloc(16);
    if (!cell) {
        SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    // Zeroed because a small type fills just the first bytes of the cell.
    memset(cell, 0, 16);
    if (b == VT_VARIANT || v.vt == VT_DECIMAL) {
        memcpy(cell, &v, 16);
    } else {
        int n = VariantElementSize(b);
        memcpy(cell, &v.lVal, size_t(n > 8 ? 8 : n));
    }
    // VariantInit resets the variant without releasing what it held: a BSTR, array or interface
    // pointer now belongs to the cell. VariantClear here would free it under the cell.
    VariantInit(&v);
    v.vt = t;
    v.byref = cell;
    DropTexts();
    val->type = VT_Q_VARIANT;
    return 1;
}

// Changes the variant in place to type t. Types 0 and VT_VARIANT accept what is there. When just
// the reference is missing, MakeByRef does the whole job; otherwise the variant is first
// dereferenced, converted to the base type and, if t asks for it, wrapped again.
int CResultVar::ChangeVariantType(VARTYPE t) {
    VARIANT& v = val->variant;
    // The mark of an omitted argument passes through unconverted, so that the called member still
    // sees the argument as missing.
    if (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND) return 1;
    if (IsObjectValue(val)) {
        // An object value keeps a handle record in its variant, which OLE cannot convert, so it
        // has to become a real dispatch pointer first. The type word is then reset, since the
        // value no longer passes as an object value.
        if (!HandleToDispatch(ctx, &v, 1)) {
            if (!HasError(ctx)) SetError(ctx, MSG_COM_TYPE_MISMATCH);
            return 0;
        }
        val->type = VT_Q_VARIANT;
    }
    if (t == 0 || t == v.vt || t == VT_VARIANT) return 1;
    if ((t & VT_BYREF) && (v.vt == (t & ~VT_BYREF) || (t & ~VT_BYREF) == VT_VARIANT)) return MakeByRef(t);
    DerefOwnedVariant(&v);
    VARTYPE base = VARTYPE(t & ~VT_BYREF);
    // VT_NULL becomes a null BSTR, which COM reads as an empty text, instead of going through
    // VariantChangeTypeEx.
    if (v.vt == VT_NULL && base == VT_BSTR) {
        v.vt = VT_BSTR;
        v.bstrVal = nullptr;
    } else if (v.vt != base) {
        if (FAILED(VariantChangeTypeEx(&v, &v, kLocale, 0, base))) {
            SetError(ctx, MSG_COM_TYPE_MISMATCH);
            return 0;
        }
    }
    // The native array must go before its flag, and the flag before DropTexts, which would
    // otherwise treat the text field as an array handle and leave it as it is.
    if ((val->type & VT_Q_ARRAY) && val->text) ReleaseMyArray(ctx, &val->text, 0);
    val->type &= ~VT_Q_ARRAY;
    DropTexts();
    val->type = VT_Q_VARIANT;
    if (t & VT_BYREF) return MakeByRef(t);
    return 1;
}

// Builds the common integer types by plain casts, so high bits are cut without an error: 300 as
// VT_UI1 gives 44, and 65537 as VT_I2 gives 1. Other types start as VT_I4 and go through
// ChangeVariantType, where a failing conversion is reported. Type 0 means the natural type, VT_I4.
int CResultVar::IntegerToVariant(VARTYPE t) {
    VARTYPE b = VARTYPE(t & ~VT_BYREF);
    int32_t n = val->ival;
    VARIANT& v = val->variant;
    VariantInit(&v);
    bool change = false;
    switch (b) {
    case 0: case VT_I4: v.vt = VT_I4; v.lVal = n; break;
    case VT_I2: v.vt = VT_I2; v.iVal = SHORT(n); break;
    // COM's true is -1, so a nonzero integer is mapped to VARIANT_TRUE rather than copied.
    case VT_BOOL: v.vt = VT_BOOL; v.boolVal = n ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_I1: v.vt = VT_I1; v.cVal = CHAR(n); break;
    case VT_UI1: v.vt = VT_UI1; v.bVal = BYTE(n); break;
    case VT_UI2: v.vt = VT_UI2; v.uiVal = USHORT(n); break;
    case VT_UI4: v.vt = VT_UI4; v.ulVal = ULONG(n); break;
    default: v.vt = VT_I4; v.lVal = n; change = true; break;
    }
    DropTexts();
    val->type = VT_Q_VARIANT;
    if (change && !ChangeVariantType(b)) return 0;
    if (t & VT_BYREF) return MakeByRef(t);
    return 1;
}

// The text w (len characters) as the variant of type t (the shared part of
// the ANSI and wide branches).
int CResultVar::SetBstrFromWide(const wchar_t* w, int len, VARTYPE t) {
    // From its allocation on, the BSTR s must be either freed or handed to the resulting variant
    // on each path. The value's old texts stay until the new variant is complete, so a failure
    // while building it leaves the value as it was.
    VARTYPE b = VARTYPE(t & ~VT_BYREF);
    VARIANT out;
    VariantInit(&out);
    BSTR s = SysAllocStringLen(w, UINT(len));
    if (!s) {
        SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    // Gives the length of the prefix when the text starts with it, ignoring case, and has
    // something after it; otherwise 0. "#CURRENCY:12.50" gives 10, so the parser below starts at
    // "12.50".
    auto prefixed = [&](const wchar_t* prefix) -> int {
        int p = lstrlenW(prefix);
        if (len > p && CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, w, p, prefix, p) == CSTR_EQUAL) return p;
        return 0;
    };
    bool keepText = false;
    if (b == VT_CY || b == VT_DECIMAL) {
        int p = prefixed(b == VT_CY ? L"#CURRENCY:" : L"#DECIMAL:");
        HRESULT hr;
        if (b == VT_CY) hr = VarCyFromStr(s + p, kLocale, 0, &out.cyVal);
        else hr = VarDecFromStr(s + p, kLocale, 0, &out.decVal);
        if (SUCCEEDED(hr)) {
            // Set after the parse, because a DECIMAL result overlays the vt field.
            out.vt = b;
            // The parsed number replaces the text. With a prefix the text claims to be a number,
            // so a failed parse is an error; without one it stays a BSTR and the call still
            // succeeds. Thus "abc" asked as VT_CY comes back as VT_BSTR with result 1.
            SysFreeString(s);
        } else if (p) {
            SysFreeString(s);
            SetError(ctx, b == VT_CY ? MSG_INVALID_CURRENCY_FORMAT_STRING : MSG_INVALID_DECIMAL_FORMAT_STRING);
            return 0;
        } else {
            keepText = true;
        }
    } else if (b == VT_DATE) {
        char ansi[100];
        // One byte is held back for the terminator. A text too long for the buffer makes the
        // conversion return 0, which leaves ansi empty; the colon form then fails and
        // VarDateFromStr tries the full text.
        int n = WideCharToMultiByte(ctx->settings.codePage, 0, w, len, ansi, sizeof ansi - 1, nullptr, nullptr);
        ansi[n > 0 ? n : 0] = 0;
        DATE d;
        if (YmdHmsToVariantDate(ansi, &d) || SUCCEEDED(VarDateFromStr(s, kLocale, 0, &d))) {
            out.vt = VT_DATE;
            out.date = d;
            SysFreeString(s);
        } else {
            keepText = true;
        }
    } else if (t == (VT_ARRAY | VT_VARIANT) || t == (VT_ARRAY | VT_UI1)) {
        // The bytes of the array are the UTF-16 text without its terminator: "AB" gives the four
        // bytes 41 00 42 00. An empty text gives one zero byte, so the vector is not empty. The
        // result is a VT_UI1 array even when an array of variants was asked.
        ULONG bytes = len ? ULONG(len) * 2 : 1;
        SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, bytes);
        if (!sa) {
            SysFreeString(s);
            SetError(ctx, MSG_OLE_ERROR_CREATING_SAFEARRAY);
            return 0;
        }
        void* data;
        if (FAILED(SafeArrayAccessData(sa, &data))) {
            SafeArrayDestroy(sa);
            SysFreeString(s);
            SetError(ctx, MSG_OLE_UNABLE_TO_ACCESS_SAFEARRAY_DATA);
            return 0;
        }
        memset(data, 0, bytes);
        memcpy(data, w, size_t(len) * 2);
        SafeArrayUnaccessData(sa);
        SysFreeString(s);
        out.vt = VT_ARRAY | VT_UI1;
        out.parray = sa;
        DropTexts();
        val->variant = out;
        val->type = VT_Q_VARIANT;
        return 1;
    } else {
        out.vt = VT_BSTR;
        out.bstrVal = s;
        DropTexts();
        val->variant = out;
        val->type = VT_Q_VARIANT;
        // The text becomes a BSTR variant of the value first, so that the general conversion can
        // work on it. The base type must be reached before MakeByRef, which refuses a variant of
        // another type.
        if (b != 0 && b != VT_BSTR && !ChangeVariantType(b)) return 0;
        if (t & VT_BYREF) return MakeByRef(t);
        return 1;
    }
    if (keepText) {
        out.vt = VT_BSTR;
        out.bstrVal = s;
    }
    DropTexts();
    val->variant = out;
    val->type = VT_Q_VARIANT;
    // A text that was kept is not wrapped: its type is VT_BSTR, and MakeByRef would refuse it for
    // a currency, decimal or date reference.
    if ((t & VT_BYREF) && !keepText) return MakeByRef(t);
    return 1;
}

// Widens the text by the context's code page into a temporary buffer, then shares the path of the
// wide texts. SetBstrFromWide makes its own BSTR, so the buffer can go right after.
int CResultVar::StringToVariant(VARTYPE t) {
    const char* s = val->text ? HeapPtr(ctx, val->text) : "";
    int n = MultiByteToWideChar(ctx->settings.codePage, 0, s, -1, nullptr, 0);
    // A failed size query still gets room for a terminator; together with the zero stored first, a
    // failing conversion ends as an empty text.
    if (n <= 0) n = 1;
    wchar_t* w = new (std::nothrow) wchar_t[size_t(n)];
    if (!w) {
        SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    w[0] = 0;
    MultiByteToWideChar(ctx->settings.codePage, 0, s, -1, w, n);
    int r = SetBstrFromWide(w, lstrlenW(w), t);
    delete[] w;
    return r;
}

int CResultVar::WideStringToVariant(VARTYPE t) {
    const wchar_t* w = val->wide ? HeapPtrW(ctx, val->wide) : L"";
    // The heap text goes with DropTexts: work on a copy.
    int len = lstrlenW(w);
    wchar_t* copy = new (std::nothrow) wchar_t[size_t(len) + 1];
    if (!copy) {
        SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    // The count of characters includes the terminator, and each takes 2 bytes.
    memcpy(copy, w, (size_t(len) + 1) * 2);
    int r = SetBstrFromWide(copy, len, t);
    delete[] copy;
    return r;
}

// The order of the tests decides which form wins when a value holds several: array, variant,
// float, integer, wide text, ANSI text. Type 0 keeps the natural type, so a float gives VT_R8, an
// integer VT_I4 and a text VT_BSTR.
int CResultVar::ToVariant(VARTYPE t) {
    uint32_t f = val->type;
    if (t == VT_NULL) {
        ClearValueCore(ctx, val);
        val->variant.vt = VT_NULL;
        val->type = VT_Q_VARIANT;
        return 1;
    }
    if (f & VT_Q_ARRAY) return ArrayToSafeArray(t);
    if (f & VT_Q_VARIANT) {
        // Where an array is on either side, nothing is converted and the call still succeeds. A
        // VT_I4 variant asked as VT_ARRAY|VT_UI1 stays VT_I4, so the caller has to check the type
        // it got.
        if (val->variant.vt == t || (t & VT_ARRAY) || (val->variant.vt & VT_ARRAY)) return 1;
        return ChangeVariantType(t);
    }
    // These flag sets have a float form, alone or with integer or text forms. The float is taken
    // before the integer so that the fraction survives: a value with float 2.5 and integer 2
    // becomes VT_R8 2.5.
    if (f == 0x20 || f == 0x21 || f == 0x22 || f == 0x23 || f == 0xA0 || f == 0xA3) {
        DropTexts();
        VariantInit(&val->variant);
        val->variant.vt = VT_R8;
        val->variant.dblVal = val->fval;
        val->type = VT_Q_VARIANT;
        return ChangeVariantType(t);
    }
    // The mask admits an integer with texts but nothing else. A binary buffer also carries the
    // integer flag and must fall through to BinaryToVariant below.
    if ((f & VT_Q_INT) && !(f & ~uint32_t(VT_Q_INT | VT_Q_TEXT | VT_Q_WIDE))) return IntegerToVariant(t);
    if (f & VT_Q_WIDE) return WideStringToVariant(t);
    if (f == VT_Q_TEXT) return StringToVariant(t);
    if (f == (VT_Q_BINBUF | VT_Q_INT)) return BinaryToVariant(t);
    // No value: the form of an omitted argument.
    VariantInit(&val->variant);
    // The type word is not given VT_Q_VARIANT here, though the call returns 1. BiObjectType asks
    // for that flag and so refuses such a value.
    val->variant.vt = VT_ERROR;
    val->variant.scode = DISP_E_PARAMNOTFOUND;
    return 1;
}

// Chooses the native form by type: 1 integer, 2 ANSI text, 32 float, 128 wide text, 0 none.
// Currency, date and decimal become text, and 64-bit integers become floats because the integer
// field has 32 bits. Types above 21, which include arrays because of their flag bit, give 0.
int NativeKindOfVariant(const ValueCore* v) {
    if (IsObjectValue(v)) return 1;
    VARTYPE b = VARTYPE(v->variant.vt & ~VT_BYREF);
    if (b > 21) return 0;
    switch (b) {
    case VT_NULL: case VT_CY: case VT_DATE: case VT_DECIMAL: return 2;
    case VT_R4: case VT_R8: case VT_I8: case VT_UI8: return 32;
    case VT_BSTR: return 128;
    case VT_VARIANT: case 15: return 0;
    default: return 1;
    }
}

// Fills the integer field and keeps the variant. An object value gives its identity and a plain
// interface its pointer as a number. Floats go through ValueToInteger on a temporary value, so
// they follow the script's own rule for floats; the rest go through OLE, where a number that does
// not fit 32 bits fails as a type mismatch.
int CResultVar::VariantToInteger() {
    const VARIANT& v = val->variant;
    if (IsObjectValue(val)) {
        val->ival = int32_t(ObjectIdentity(HandleOf(val)));
        DropTexts();
        return 1;
    }
    VARTYPE b = VARTYPE(v.vt & ~VT_BYREF);
    bool byref = (v.vt & VT_BYREF) != 0;
    if (b == VT_R4 || b == VT_R8) {
        double d = b == VT_R4 ? double(byref ? *v.pfltVal : v.fltVal) : (byref ? *v.pdblVal : v.dblVal);
        ValueCore tmp = {};
        tmp.type = VT_Q_FLOAT;
        tmp.fval = d;
        if (!ValueToInteger(ctx, &tmp, 1)) {
            if (!HasError(ctx)) SetError(ctx, MSG_COM_TYPE_MISMATCH);
            return 0;
        }
        val->fval = d;
        val->ival = tmp.ival;
    } else if (b == VT_DISPATCH || b == VT_UNKNOWN) {
        IUnknown* p = byref ? (v.ppunkVal ? *v.ppunkVal : nullptr) : v.punkVal;
        val->ival = int32_t(uintptr_t(p));
    } else {
        VARIANT copy;
        // The conversion writes to a separate variant, so the value's own one stays intact.
        VariantInit(&copy);
        if (FAILED(VariantChangeTypeEx(&copy, const_cast<VARIANT*>(&v), kLocale, 0, VT_I4))) {
            SetError(ctx, MSG_COM_TYPE_MISMATCH);
            return 0;
        }
        val->ival = copy.lVal;
    }
    DropTexts();
    // The texts and the float flag belonged to the earlier forms; after this the value counts as
    // variant plus integer.
    val->type = (val->type & ~uint32_t(VT_Q_FLOAT)) | VT_Q_VARIANT | VT_Q_INT;
    return 1;
}

// Works in two steps: first the variant becomes either the ANSI text a or the BSTR w, then that is
// stored on the script heap as ANSI (kind 2) or wide text. ownW tells whether w was made here and
// must be freed, or still belongs to the variant.
int CResultVar::VariantToString(int kind) {
    const VARIANT& v = val->variant;
    VARTYPE b = VARTYPE(v.vt & ~VT_BYREF);
    bool byref = (v.vt & VT_BYREF) && !IsObjectValue(val);
    char ansi[400];
    const char* a = nullptr;
    BSTR w = nullptr;
    bool ownW = false;
    if (IsObjectValue(val) || b == VT_DISPATCH || b == VT_UNKNOWN) {
        if (!VariantToInteger()) return 0;
        IntToText(val->ival, ansi, 10);
        a = ansi;
    } else if (b == VT_R4 || b == VT_R8) {
        double d;
        if (b == VT_R4) {
            d = double(byref ? *v.pfltVal : v.fltVal);
            // Widening a 4-byte float exposes digits it never had: 0.1 arrives as 0.10000000149.
            // Dividing by 0.000001 gives 100000.00149, the floor gives 100000, and the product is
            // 0.1 again. ToNative does the same for its float form.
            d = floor(d / 0.000001) * 0.000001;
        } else {
            d = byref ? *v.pdblVal : v.dblVal;
        }
        FormatFloat(ctx, &d, ansi);
        a = ansi;
    } else if (b == VT_CY) {
        HRESULT hr = VarBstrFromCy(byref ? *v.pcyVal : v.cyVal, kLocale, 0, &w);
        if (FAILED(hr)) {
            ReportHResult(ctx, hr, "CResultVar::VariantToString");
            return 0;
        }
        ownW = true;
    } else if (b == VT_DATE) {
        // A date that cannot be expressed as a calendar time gives the all-zero text instead of an
        // error.
        if (!VariantDateToYmdHms(byref ? *v.pdate : v.date, ansi)) strcpy(ansi, "0000:00:00:00:00:00");
        a = ansi;
    } else if (v.vt == VT_BSTR) {
        w = v.bstrVal;
        if (!w) {
            ansi[0] = 0;
            a = ansi;
        }
    } else if (v.vt == VT_NULL) {
        ansi[0] = 0;
        a = ansi;
    } else {
        // By-reference texts come here too, since the branch above takes just a plain VT_BSTR; OLE
        // follows the pointer and returns a BSTR to be freed.
        VARIANT copy;
        VariantInit(&copy);
        if (FAILED(VariantChangeTypeEx(&copy, const_cast<VARIANT*>(&v), kLocale, 0, VT_BSTR))) {
            SetError(ctx, MSG_COM_TYPE_MISMATCH);
            return 0;
        }
        w = copy.bstrVal;
        ownW = true;
    }
    uint32_t off = 0;
    if (kind == 2) {
        if (a) {
            off = HeapDupText(ctx, a);
        } else {
            int len = int(SysStringLen(w));
            // An empty text skips the call, because WideCharToMultiByte fails on a length of 0.
            // One byte is still allocated for the terminator.
            int n = len ? WideCharToMultiByte(ctx->settings.codePage, 0, w, len, nullptr, 0, nullptr, nullptr) : 0;
            off = VMalloc(ctx, uint32_t(n) + 1);
            if (off) {
                if (n) WideCharToMultiByte(ctx->settings.codePage, 0, w, len, HeapPtr(ctx, off), n, nullptr, nullptr);
                HeapPtr(ctx, off)[n] = 0;
            }
        }
        if (ownW) SysFreeString(w);
        if (!off) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return 0;
        }
        // The old text is freed after the new one exists, so running out of memory at the
        // allocation leaves the value with the text it had.
        if ((val->type & VT_Q_TEXT) && val->text) VFree(ctx, val->text);
        val->text = off;
        val->type |= VT_Q_TEXT;
        return 1;
    }
    if (a) {
        int n = MultiByteToWideChar(ctx->settings.codePage, 0, a, -1, nullptr, 0);
        // n counts the terminator, since the source length was given as -1.
        off = n > 0 ? VMalloc(ctx, uint32_t(n) * 2) : 0;
        if (off) MultiByteToWideChar(ctx->settings.codePage, 0, a, -1, HeapPtrW(ctx, off), n);
        else if (n <= 0) {
            SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_UNICODE);
            return 0;
        }
    } else {
        off = HeapDupWide(ctx, w ? w : L"", int(SysStringLen(w)));
    }
    if (ownW) SysFreeString(w);
    if (!off) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return 0;
    }
    if (val->wide) VFree(ctx, val->wide);
    val->wide = off;
    val->type |= VT_Q_WIDE;
    return 1;
}

// kind is itself a flag bit of the type word. A form already present is reused, provided the texts
// that the flags announce really have storage; otherwise it is made again from the variant. A
// value without a variant returns 0.
int CResultVar::ToNative(int kind) {
    uint32_t f = val->type;
    if ((f & uint32_t(kind)) == uint32_t(kind)) {
        bool textsThere = (!(f & VT_Q_TEXT) || val->text) && (!(f & VT_Q_WIDE) || val->wide);
        if (textsThere) return 1;
    }
    if (!(f & VT_Q_VARIANT)) return 0;
    // A pending error is set aside so that the test at the end sees what this conversion raised.
    // It comes back on success; on failure the new state stays.
    uint16_t saved = ctx->err.error;
    ctx->err.error = 0;
    int ok = 0;
    switch (kind) {
    case 1: ok = VariantToInteger(); break;
    case 2:
    case 128: ok = VariantToString(kind); break;
    case 32: {
        const VARIANT& v = val->variant;
        double d = 0;
        if (f & VT_Q_INT) {
            d = val->ival;
            ok = 1;
        } else if (IsObjectValue(val)) {
            ok = VariantToInteger();
            d = val->ival;
        } else if (v.vt == VT_R8) {
            d = v.dblVal;
            ok = 1;
        } else if (v.vt == VT_R4) {
            d = floor(double(v.fltVal) / 0.000001) * 0.000001;
            ok = 1;
        } else {
            VARIANT copy;
            VariantInit(&copy);
            if (FAILED(VariantChangeTypeEx(&copy, const_cast<VARIANT*>(&v), kLocale, 0, VT_R8))) SetError(ctx, MSG_COM_TYPE_MISMATCH);
            else {
                d = copy.dblVal;
                ok = 1;
            }
        }
        if (ok) {
            // Texts made from an earlier form are dropped, while the variant and its flag remain
            // beside the float.
            DropTexts();
            val->fval = d;
            val->type |= VT_Q_FLOAT;
        }
        break;
    }
    case 256: ok = VariantToArray(); break;
    default: ok = 0;
    }
    if (HasError(ctx) || !ok) return 0;
    ctx->err.error = saved;
    return 1;
}

// Accepts the colon-separated date text; null, empty or unparsable text gives 0, which lets
// SetBstrFromWide go on to the locale's date formats.
int YmdHmsToVariantDate(const char* text, DATE* out) {
    if (!text || !*text) return 0;
    YmdHmsFields f;
    if (!ParseYMDHMS(text, &f, YMD_FULL, 1)) return 0;
    SYSTEMTIME st = {};
    st.wYear = WORD(f.year);
    st.wMonth = WORD(f.month);
    st.wDay = WORD(f.day);
    st.wHour = WORD(f.hour);
    st.wMinute = WORD(f.minute);
    st.wSecond = WORD(f.second);
    return SystemTimeToVariantTime(&st, out) ? 1 : 0;
}

// Writes 19 characters and a terminator, so out needs at least 20 bytes. The date 1.5 gives
// "1899:12:31:12:00:00", as COM counts days from 30 December 1899.
int VariantDateToYmdHms(DATE d, char* out) {
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(d, &st)) return 0;
    sprintf(out, "%04d:%02d:%02d:%02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    return 1;
}

const char* VariantTypeName(int vt) {
    // Indexed by the type number, so the order must not change. Number 15 is not assigned and
    // holds a null, which is reported as unknown.
    static const char* const kLow[] = {
        "VT_EMPTY", "VT_NULL", "VT_I2", "VT_I4", "VT_R4", "VT_R8", "VT_CY", "VT_DATE", "VT_BSTR", "VT_DISPATCH",
        "VT_ERROR", "VT_BOOL", "VT_VARIANT", "VT_UNKNOWN", "VT_DECIMAL", nullptr, "VT_I1", "VT_UI1", "VT_UI2",
        "VT_UI4", "VT_I8", "VT_UI8", "VT_INT", "VT_UINT", "VT_VOID", "VT_HRESULT", "VT_PTR", "VT_SAFEARRAY",
        "VT_CARRAY", "VT_USERDEFINED", "VT_LPSTR", "VT_LPWSTR"};
    if (vt >= 0 && vt < 32) return kLow[vt] ? kLow[vt] : "<unknown>";
    switch (vt) {
    case 36: return "VT_RECORD";
    case 64: return "VT_FILETIME";
    case 65: return "VT_BLOB";
    case 66: return "VT_STREAM";
    case 67: return "VT_STORAGE";
    case 68: return "VT_STREAMED_OBJECT";
    case 69: return "VT_STORED_OBJECT";
    case 70: return "VT_BLOB_OBJECT";
    case 71: return "VT_CF";
    case 72: return "VT_CLSID";
    case 0xFFF: return "VT_BSTR_BLOB";
    case 0x1000: return "VT_VECTOR";
    case 0x2000: return "VT_ARRAY";
    case 0x4000: return "VT_BYREF";
    case 0x6000: return "VT_BYREF|VT_ARRAY";
    case 0x8000: return "VT_RESERVED";
    case 0xFFFF: return "VT_ILLEGAL";
    default: return "<unknown>";
    }
}

// Turns a name such as "VT_ARRAY|VT_UI1" into its number, here 0x2000 | 17 = 0x2011; 0xFFFF means
// not recognised. Case and the "VT_" prefix do not matter, but blanks are not skipped. Text after
// a second bar is ignored.
VARTYPE ParseVariantTypeName(const char* text) {
    static const struct {
        const char* name;
        VARTYPE vt;
    } kNames[] = {{"ARRAY", 0x2000}, {"BOOL", 11},    {"BSTR", 8},     {"CY", 6},       {"DATE", 7},
                  {"DECIMAL", 14},   {"DISPATCH", 9}, {"I1", 16},      {"I2", 2},       {"I4", 3},
                  {"I8", 20},        {"INT", 22},     {"NULL", 1},     {"R4", 4},       {"R8", 5},
                  {"UI1", 17},       {"UI2", 18},     {"UI4", 19},     {"UI8", 21},     {"UNKNOWN", 13},
                  {"UINT", 23},      {"VARIANT", 12}};
    if (!text) return 0xFFFF;
    char pieces[2][64];
    int count = 0;
    const char* bar = strchr(text, '|');
    for (int k = 0; k < 2; ++k) {
        const char* s = k == 0 ? text : (bar ? bar + 1 : nullptr);
        if (!s) break;
        const char* e = k == 0 && bar ? bar : s + strlen(s);
        if (k == 1) {
            const char* bar2 = strchr(s, '|');
            if (bar2) e = bar2;
        }
        size_t n = size_t(e - s);
        // A piece must leave room for its terminator, so 64 characters or more are refused rather
        // than cut.
        if (n >= sizeof pieces[0]) return 0xFFFF;
        memcpy(pieces[k], s, n);
        pieces[k][n] = 0;
        ++count;
    }
    VARTYPE vts[2] = {0, 0};
    for (int k = 0; k < count; ++k) {
        const char* p = pieces[k];
        if (strlen(p) > 2 && _strnicmp(p, "VT_", 3) == 0) p += 3;
        VARTYPE found = 0xFFFF;
        for (const auto& n : kNames)
            if (lstrcmpiA(n.name, p) == 0) found = n.vt;
        if (found == 0xFFFF) return 0xFFFF;
        vts[k] = found;
    }
    if (count == 1) return vts[0];
    VARTYPE c = VARTYPE(vts[0] | vts[1]);
    // Two names are valid just as the array flag with an element type: "I2|I4" lacks the flag,
    // "ARRAY|ARRAY" lacks the element type, and "ARRAY|NULL" is refused by name.
    if ((c & 0xFFF) && c != (VT_ARRAY | VT_NULL) && (c & VT_ARRAY)) return c;
    return 0xFFFF;
}

void ComTypeName(ScriptContext*, int vt, char* out) {
    out[0] = 0;
    if (vt == 0) {
        strcpy(out, "EMPTY");
        return;
    }
    // A bare VT_BYREF is how an object value is stored, so scripts see it as DISPATCH.
    if (vt == 0x4000) vt = VT_DISPATCH;
    // The flag bits and the base type are named separately and joined by a bar: 0x2011 becomes
    // "ARRAY|UI1". Just the leading "VT_" of each part is removed.
    if (vt >= 0x1000) {
        const char* flag = VariantTypeName(vt & 0xF000);
        strcat(out, strncmp(flag, "VT_", 3) == 0 ? flag + 3 : flag);
    }
    if (vt & 0xFFF) {
        if (out[0]) strcat(out, "|");
        const char* base = VariantTypeName(vt & 0xFFF);
        strcat(out, strncmp(base, "VT_", 3) == 0 ? base + 3 : base);
    }
}

// Tells whether a variant's number needs the float form. Object values are excluded first because
// their vt is a reference without a type.
int ComValueIsFloat(const ValueCore* v) {
    if (!(v->type & VT_Q_VARIANT) || IsObjectValue(v)) return 0;
    const VARIANT& x = v->variant;
    bool byref = (x.vt & VT_BYREF) != 0;
    switch (x.vt & ~VT_BYREF) {
    case VT_R4:
    case VT_R8: return 1;
    case VT_CY: {
        // A currency is an integer scaled by 10000. 12.50 is stored as 125000, whose remainder
        // 5000 makes it a float; 3 is stored as 30000 and passes as an integer, as long as the
        // whole part fits 32 bits.
        LONGLONG n = byref ? x.pcyVal->int64 : x.cyVal.int64;
        LONGLONG whole = n / 10000;
        return (n % 10000) != 0 || whole < -2147483648LL || whole > 2147483647LL;
    }
    case VT_DECIMAL: {
        const DECIMAL& d = byref ? *x.pdecVal : x.decVal;
        // Any decimal places count, even zeros, and the sign is not looked at, so a magnitude from
        // 0x80000000 on is a float for negative numbers too.
        return d.scale != 0 || d.Hi32 != 0 || d.Mid32 != 0 || d.Lo32 >= 0x80000000u;
    }
    default: return 0;
    }
}

int ComValueIsBstr(const ValueCore* v) {
    return (v->type & VT_Q_VARIANT) && (v->variant.vt == VT_BSTR || v->variant.vt == (VT_BSTR | VT_BYREF));
}

// Compares the raw bytes, not the meaning: two BSTRs with equal text at different addresses are
// different, and two references match when they point to the same cell.
int ComVariantSame(const ValueCore* a, const ValueCore* b) {
    if (a->variant.vt != b->variant.vt) return 0;
    return memcmp(&a->variant, &b->variant, sizeof(VARIANT)) == 0;
}

int ComValueFromNative(ScriptContext* ctx, ValueCore* v) { return CResultVar(ctx, v).ToVariant(0); }

int ComValueConvert(ScriptContext* ctx, int kind, ValueCore* v) { return CResultVar(ctx, v).ToNative(kind); }

int ComValueToNative(ScriptContext* ctx, ValueCore* v) {
    int k = NativeKindOfVariant(v);
    return k ? CResultVar(ctx, v).ToNative(k) : 0;
}

// Unlike ComValueToNative, it accepts a value without a variant as already native and turns arrays
// into script arrays.
int ComValueToNativeEx(ScriptContext* ctx, ValueCore* v) {
    if (!(v->type & VT_Q_VARIANT)) return 1;
    int k = (v->variant.vt & VT_ARRAY) ? 256 : NativeKindOfVariant(v);
    return k ? CResultVar(ctx, v).ToNative(k) : 0;
}


// ObjectType (type text [, value]): a value holding a variant of
// that type. Reads its own argument list.
void BiObjectType(ScriptContext* ctx, int, int, resultants* result, ArgumentPack*, int) {
    auto atTok = [&](int id) { return ctx->token.kind == TK_KEYWORD && ctx->token.id == id; };
    get_token(ctx);
    if (HasError(ctx)) return;
    resultants spec;
    ClearValue(&spec);
    ProcessSubExpression(ctx, &spec, 0, 0, nullptr);
    if (HasError(ctx)) {
        ReleaseValue(ctx, &spec, 0, VK_VALUE | VM_KEEPARRAY);
        return;
    }
    if (!atTok(KW_COMMA) && !atTok(KW_RPAREN)) {
        ReleaseValue(ctx, &spec, 0, VK_VALUE | VM_KEEPARRAY);
        SetError(ctx, MSG_FUNCTION_SYNTAX_ILLEGAL_DELIMITER_FOUND);
        return;
    }
    if (!ValueToText(ctx, &spec)) {
        ReleaseValue(ctx, &spec, 0, VK_VALUE | VM_KEEPARRAY);
        if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
        return;
    }
    VARTYPE vt = ParseVariantTypeName(HeapPtr(ctx, spec.text));
    // The type text lives in spec, so it is released after the name has been parsed. An unknown
    // name is not reported yet: the rest of the argument list is read first, and its errors take
    // precedence.
    ReleaseValue(ctx, &spec, 0, VK_VALUE | VM_KEEPARRAY);
    ValueCore v = {};
    // Without a second argument the value is the integer 0.
    v.type = VT_Q_INT;
    if (atTok(KW_COMMA)) {
        // A decimal literal reaches VarDecFromStr with all its digits.
        const char* p = ctx->token.readPos;
        while (*p == ' ' || *p == '\t') ++p;
        const char* q = p;
        if (*q == '-' || *q == '+') ++q;
        while ((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E') ++q;
        const char* r = q;
        while (*r == ' ' || *r == '\t') ++r;
        // The shortcut needs a literal that fills the whole argument. In "1+2" the scan stops at
        // the plus sign, so the normal evaluation below takes over, and the same happens with
        // "1e-5".
        bool literal = vt == VT_DECIMAL && q > p && *r == ')';
        if (literal) {
            uint32_t off = HeapDupText(ctx, p, int(q - p));
            if (!off) {
                SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
                return;
            }
            v.text = off;
            v.type = VT_Q_TEXT;
            // Reading resumes at the closing parenthesis, so the next token is the one the
            // delimiter tests below expect.
            ctx->token.readPos = const_cast<char*>(r);
            get_token(ctx);
        } else {
            get_token(ctx);
            if (HasError(ctx)) return;
            resultants x;
            ClearValue(&x);
            ProcessSubExpression(ctx, &x, 0, 0, nullptr);
            if (!HasError(ctx)) {
                CopyValue(ctx, &x, &v, 0, VK_VALUE | VD_CELL | VM_KEEPARRAY | VM_COPYVARIANT);
                if ((v.type & VT_Q_ARRAY) && v.text) ArrayAddHolder(ArrayOf(&v));
            }
            // Released on success and failure alike, before the error test can leave the function.
            ReleaseValue(ctx, &x, 0, VK_VALUE | VM_KEEPARRAY);
            if (HasError(ctx)) {
                ClearValueCore(ctx, &v);
                return;
            }
        }
        if (atTok(KW_COMMA)) {
            ClearValueCore(ctx, &v);
            SetError(ctx, MSG_WRONG_NUMBER_OF_ARGUMENTS_IN_FUNCTION);
            return;
        }
        if (!atTok(KW_RPAREN)) {
            ClearValueCore(ctx, &v);
            SetError(ctx, MSG_FUNCTION_SYNTAX_ILLEGAL_DELIMITER_FOUND);
            return;
        }
    }
    if (vt == 0xFFFF) {
        ClearValueCore(ctx, &v);
        SetError(ctx, MSG_OBJECTTYPE_UNSUPPORTED_VARIANT_TYPE);
        return;
    }
    // Zero stands for a null object pointer. It is built by hand because OLE does not convert an
    // integer to an interface pointer.
    if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && ValueToInteger(ctx, &v, 1) && v.ival == 0) {
        ClearValueCore(ctx, &v);
        v.variant.vt = vt;
        v.type = VT_Q_VARIANT;
    } else {
        // The integer test above may have failed on a value that is no number; its error must not
        // be mistaken for one from ToVariant.
        if (HasError(ctx)) SetError(ctx, 0);
        CResultVar c(ctx, &v);
        int ok = c.ToVariant(vt);
        // Catches the cases where ToVariant succeeds with another type, such as a text that did
        // not parse as currency. For arrays the shared array flag is enough, so an array of
        // another element type is accepted.
        bool match = (v.type & VT_Q_VARIANT) &&
                     ((vt & VT_ARRAY) ? (v.variant.vt & vt) != 0 : v.variant.vt == vt);
        if (!ok || !match) {
            // Specific errors such as lack of memory are kept; type mismatches and failures
            // without an error become the general message for an invalid value.
            if (!ok && HasError(ctx) && ctx->err.error != MSG_COM_TYPE_MISMATCH) {
                ClearValueCore(ctx, &v);
                return;
            }
            ClearValueCore(ctx, &v);
            SetError(ctx, MSG_OBJECTTYPE_INVALID_VALUE);
            return;
        }
    }
    // The bits are moved, not copied: the variant and texts now belong to result, so v must not be
    // cleared after this.
    memcpy(static_cast<ValueCore*>(result), &v, sizeof v);
    result->variable = QEL_NO_VAR;
    result->frame = QEL_NO_FRAME;
}
