// com_safearray.cpp: safe arrays and the interpreter's arrays both ways,
// single safe-array elements for scripts (reading, assignment, ArrInfo),
// binary buffers passed to members and their outputs written back, and
// the BinaryAllocArray built-in.
#include "com/com_value.h"
#include "com/com_services.h"
#include "engine/array_store.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/evaluator.h"
#include "engine/expression.h"
#include "engine/keywords.h"
#include "engine/values.h"
#include "textdata/buffer_table.h"

#include <string.h>

namespace {

// Moves data between COM safe arrays, the interpreter's arrays and binary buffers. Script
// subscripts are zero-based and run in the opposite dimension order to COM's, so SafeArrayDims
// reports sizes and bounds in script order and the element routines turn the subscripts round
// again. The engine's entries parse subscripts from the token stream, work on a bit copy of the
// shared value and leave the element access to CResultVar. A buffer passed to a member goes out
// through BinaryToVariant and returns through BinaryWriteBack, which finds the buffer again by the
// handle kept in ival.
bool IsTok(ScriptContext* ctx, int id) { return ctx->token.kind == TK_KEYWORD && ctx->token.id == id; }

// A variant of type vt over a bit copy of the element at data.
bool ElementVariant(VARTYPE vt, const void* data, VARIANT* out) {
    VariantInit(out);
    // A size of zero means the type can't be held as a plain element, and the caller reports a
    // mismatch. The result only borrows strings and interfaces from the array, so it must be
    // copied from and never cleared.
    int n = VariantElementSize(vt);
    if (!n) return false;
    if (vt == VT_VARIANT) {
        memcpy(out, data, 16);
    } else if (vt == VT_DECIMAL) {
        memcpy(out, data, 16);
        // A DECIMAL covers the whole variant, including the bytes of vt, so the type is written
        // after the copy or it would be overwritten.
        out->vt = VT_DECIMAL;
    } else {
        out->vt = vt;
        memcpy(&out->lVal, data, size_t(n));
    }
    return true;
}

}  // namespace

int ReadSubscripts(ScriptContext* ctx, int32_t subs[5]) {
    // The current token may be the opening bracket or the one before it. On success the closing
    // bracket is left as the current token and the count is returned: [3, 4] stores 3 and 4 and
    // returns 2. Every -1 comes with an error set.
    if (!IsTok(ctx, KW_LBRACKET)) {
        get_token(ctx);
        if (HasError(ctx)) return -1;
        if (!IsTok(ctx, KW_LBRACKET)) {
            SetError(ctx, MSG_ARRAY_VARIABLE_MUST_INCLUDE_DIMENSIONS);
            return -1;
        }
    }
    int n = 0;
    for (;;) {
        get_token(ctx);
        if (HasError(ctx)) return -1;
        resultants v;
        ClearValue(&v);
        ProcessSubExpression(ctx, &v, 0, 0, nullptr);
        if (HasError(ctx)) {
            ReleaseValue(ctx, &v, 0, VK_VALUE | VM_KEEPARRAY);
            return -1;
        }
        // The delimiter is checked before the value is converted, so a malformed list is reported
        // as a syntax error even if its subscript is not numeric.
        bool comma = IsTok(ctx, KW_COMMA);
        if (!comma && !IsTok(ctx, KW_RBRACKET)) {
            ReleaseValue(ctx, &v, 0, VK_VALUE | VM_KEEPARRAY);
            SetError(ctx, MSG_ARRAY_VARIABLE_ILLEGAL_SYNTAX);
            return -1;
        }
        if (!ValueToInteger(ctx, &v, 0)) {
            ReleaseValue(ctx, &v, 0, VK_VALUE | VM_KEEPARRAY);
            SetError(ctx, MSG_ARRAY_DIMENSIONS_MUST_BE_NUMERIC);
            return -1;
        }
        int32_t s = v.ival;
        ReleaseValue(ctx, &v, 0, VK_VALUE | VM_KEEPARRAY);
        if (s < 0) {
            SetError(ctx, MSG_ARRDIMENSION_INVALID_ARRAY_DIMENSION);
            return -1;
        }
        // The limit is tested before storing, since subs has room for five; a sixth subscript is
        // evaluated and then refused.
        if (n >= 5) {
            SetError(ctx, MSG_ARRAY_VARIABLE_WITH_INCORRECT_NUMBER_OF);
            return -1;
        }
        subs[n++] = s;
        if (!comma) return n;
    }
}

int SafeArrayDims(ScriptContext* ctx, const ValueCore* v, SafeArrayDimsInfo* out) {
    *out = SafeArrayDimsInfo();
    SAFEARRAY* sa = nullptr;
    if ((v->type & VT_Q_VARIANT) && (v->variant.vt & VT_ARRAY))
        sa = (v->variant.vt & VT_BYREF) ? (v->variant.pparray ? *v->variant.pparray : nullptr) : v->variant.parray;
    // A value that is no safe array, or a null one, succeeds with a count of 0. Callers tell it
    // apart by the count and not by the return value.
    if (!sa) return 1;
    UINT d = SafeArrayGetDim(sa);
    if (d > 5) {
        SetError(ctx, MSG_COM_SAFEARRAY_OF_MORE_THAN_5_DIMENSIONS);
        return 0;
    }
    out->count = int(d);
    out->elements = d ? 1 : 0;
    for (UINT m = 1; m <= d; ++m) {
        LONG lo, hi;
        if (FAILED(SafeArrayGetLBound(sa, m, &lo)) || FAILED(SafeArrayGetUBound(sa, m, &hi))) {
            SetError(ctx, MSG_OLE_UNABLE_TO_ACCESS_SAFEARRAY_INFORMATION);
            return 0;
        }
        // COM numbers dimensions from 1, and that one varies fastest in memory, as the last script
        // subscript does; hence the reversal. With dimension 1 running 0 to 3 and dimension 2
        // running 1 to 2, size becomes {2, 4}, lower {1, 0} and elements 8. An empty dimension has
        // hi one below lo and gives size 0.
        out->size[d - m] = hi - lo + 1;
        out->lower[d - m] = lo;
        out->elements *= (hi - lo + 1);
    }
    return 1;
}

static SAFEARRAY* ArrayOfValue(const ValueCore* v) {
    return (v->variant.vt & VT_BYREF) ? (v->variant.pparray ? *v->variant.pparray : nullptr) : v->variant.parray;
}

int CResultVar::SafeArrayElementGet(int n, const int32_t* subs, ValueCore* result) {
    SafeArrayDimsInfo info;
    if (!SafeArrayDims(ctx, val, &info)) return 0;
    // This also turns away null and non-array values, whose count is 0, as long as the caller
    // passes at least one subscript. The array pointer used below is therefore not null.
    if (n != info.count) {
        SetError(ctx, MSG_ARRAY_VARIABLE_WITH_INCORRECT_NUMBER_OF);
        return 0;
    }
    LONG index[5];
    for (int k = 0; k < n; ++k) {
        if (subs[k] < 0 || subs[k] >= info.size[k]) {
            SetError(ctx, MSG_ARRAY_SUBSCRIPT_OUT_OF_BOUNDS);
            return 0;
        }
        // Undoes the reversal of SafeArrayDims and adds the lower bound. With lower bounds {1, 0},
        // script subscripts [1, 3] become index[1] = 2 and index[0] = 3.
        index[n - 1 - k] = subs[k] + info.lower[k];
    }
    SAFEARRAY* sa = ArrayOfValue(val);
    VARTYPE et = VARTYPE(val->variant.vt & ~(VT_ARRAY | VT_BYREF));
    if (!VariantElementSize(et)) {
        SetError(ctx, MSG_COM_TYPE_MISMATCH);
        return 0;
    }
    VARIANT e;
    VariantInit(&e);
    // A variant or DECIMAL element fills the whole of e, other types only its data part. The type
    // is set after the read because a DECIMAL overwrites vt.
    void* dest = et == VT_VARIANT ? static_cast<void*>(&e) : (et == VT_DECIMAL ? static_cast<void*>(&e) : &e.lVal);
    if (FAILED(SafeArrayGetElement(sa, index, dest))) {
        SetError(ctx, MSG_OLE_UNABLE_TO_ACCESS_SAFEARRAY_INFORMATION);
        return 0;
    }
    if (et != VT_VARIANT) e.vt = et;
    CResultVar r(ctx, result);
    int ok = r.AssignVariant(&e);
    // SafeArrayGetElement hands out its own copy of a string or an added interface reference.
    // AssignVariant has made another for the result, so this one is released whether or not that
    // worked.
    VariantClear(&e);
    return ok;
}

int CResultVar::SafeArrayElementPut(int n, const int32_t* subs, ValueCore* value) {
    SafeArrayDimsInfo info;
    if (!SafeArrayDims(ctx, val, &info)) return 0;
    if (n != info.count) {
        SetError(ctx, MSG_ARRAY_VARIABLE_WITH_INCORRECT_NUMBER_OF);
        return 0;
    }
    LONG index[5];
    for (int k = 0; k < n; ++k) {
        if (subs[k] < 0 || subs[k] >= info.size[k]) {
            SetError(ctx, MSG_ARRAY_SUBSCRIPT_OUT_OF_BOUNDS);
            return 0;
        }
        index[n - 1 - k] = subs[k] + info.lower[k];
    }
    VARTYPE et = VARTYPE(val->variant.vt & ~(VT_ARRAY | VT_BYREF));
    CResultVar r(ctx, value);
    // The value is converted in place, so the caller passes a copy it can spare. An array of
    // variants takes the value in whatever type it converts to, while other arrays ask for exactly
    // their element type.
    if (!r.ToVariant(et == VT_VARIANT ? 0 : et)) return 0;
    void* src;
    if (et == VT_VARIANT) src = &value->variant;
    else if (et == VT_DISPATCH || et == VT_UNKNOWN || et == VT_BSTR) src = value->variant.byref;
    else src = &value->variant.lVal;
    if (FAILED(SafeArrayPutElement(ArrayOfValue(val), index, src))) {
        SetError(ctx, MSG_OLE_UNABLE_TO_ACCESS_SAFEARRAY_INFORMATION);
        return 0;
    }
    return 1;
}

int CResultVar::ArrayToSafeArray(VARTYPE t) {
    if (!((t & VT_ARRAY) || (t & 0xC) || t == 0)) {
        SetError(ctx, MSG_COM_TYPE_MISMATCH);
        return 0;
    }
    // Keeps the element type alone: VT_ARRAY | VT_BYREF | VT_I4 becomes VT_I4. Zero means that the
    // caller left the choice open.
    VARTYPE b = VARTYPE(t & 0xFFF);
    ArrayBlockHeader* a = ArrayOf(val);
    if (!a || (a->cellCount && !a->cells)) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return 0;
    }
    SAFEARRAY* sa = nullptr;
    uint32_t c = a->cellCount;
    // An array without cells has no first cell to take a type from, so it becomes a
    // one-dimensional vector of length 0, of variants unless a type was asked for.
    if (c == 0) {
        sa = SafeArrayCreateVector(b ? b : VT_VARIANT, 0, 0);
        if (!sa) {
            SetError(ctx, MSG_OLE_ERROR_CREATING_SAFEARRAY);
            return 0;
        }
        b = b ? b : VT_VARIANT;
    } else {
        if (b == 0) {
            const ValueCore& first = a->cells[0];
            bool comSafe = (first.type & VT_Q_VARIANT) && (first.variant.vt & VT_ARRAY);
            bool byteBuffer = false;
            if (first.type == (VT_Q_BINBUF | VT_Q_INT)) {
                BinaryBufferSlot* s = BinarySlotOf(ctx, first.ival);
                byteBuffer = s && s->oleType == 3 && (s->oleDirection & 1);
            }
            // Ordinary script values go into an array of variants, which allows mixed types. If
            // the first cell is a plain COM variant, b stays 0 and the type that cell converts to
            // becomes the element type for the whole array.
            if (comSafe || byteBuffer || !(first.type & VT_Q_VARIANT)) b = VT_VARIANT;
        }
        int d = a->dimCount;
        SAFEARRAYBOUND bounds[5];
        uint32_t rsize[5];
        for (int k = 0; k < d; ++k) {
            // The dimensions are listed last first, so that the fastest script dimension becomes
            // COM dimension 1.
            rsize[k] = a->dims[d - 1 - k];
            bounds[k].cElements = rsize[k];
            bounds[k].lLbound = 0;
        }
        VARTYPE et = 0;
        for (uint32_t i = 0; i < c && !HasError(ctx); ++i) {
            ValueCore tmp = {};
            CopyValue(ctx, &a->cells[i], &tmp, 0, VK_CELL | VD_CELL | VM_KEEPARRAY | VM_COPYVARIANT);
            // ClearValueCore gives up one hold on a nested array's block, so the copy takes a hold
            // first. Otherwise clearing tmp would release the block under the original cell.
            if ((tmp.type & VT_Q_ARRAY) && tmp.text) ArrayAddHolder(ArrayOf(&tmp));
            CResultVar r(ctx, &tmp);
            if (!r.ToVariant(b == VT_VARIANT ? 0 : b)) {
                ClearValueCore(ctx, &tmp);
                break;
            }
            // The safe array can't be created before the first cell is converted, because its
            // element type may come from that result. Later cells must then match it, unless the
            // elements are variants.
            if (i == 0) {
                et = b == VT_VARIANT ? VT_VARIANT : tmp.variant.vt;
                sa = SafeArrayCreate(et, UINT(d), bounds);
                if (!sa) {
                    ClearValueCore(ctx, &tmp);
                    SetError(ctx, MSG_OLE_ERROR_CREATING_SAFEARRAY);
                    break;
                }
            } else if (et != VT_VARIANT && tmp.variant.vt != et) {
                ClearValueCore(ctx, &tmp);
                SetError(ctx, MSG_COM_TYPE_MISMATCH);
                break;
            }
            LONG index[5];
            uint32_t div = 1;
            for (int k = 0; k < d; ++k) {
                // Splits the flat cell number into indexes, fastest dimension first. For a 2 by 3
                // array rsize is {3, 2}, so cell 4 gives index[0] = 4 % 3 = 1 and index[1] = (4 /
                // 3) % 2 = 1, which is script element [1, 1].
                index[k] = LONG((i / div) % rsize[k]);
                div *= rsize[k];
            }
            void* src;
            if (et == VT_VARIANT) src = &tmp.variant;
            else if (et == VT_DISPATCH || et == VT_UNKNOWN || et == VT_BSTR) src = tmp.variant.byref;
            else src = &tmp.variant.lVal;
            if (FAILED(SafeArrayPutElement(sa, index, src))) SetError(ctx, MSG_OLE_ERROR_CREATING_SAFEARRAY);
            ClearValueCore(ctx, &tmp);
        }
        if (HasError(ctx)) {
            if (sa) SafeArrayDestroy(sa);
            return 0;
        }
        b = et;
    }
    // The script array is given up only now that the safe array is complete, so the earlier error
    // returns leave the value as it was.
    ReleaseMyArray(ctx, &val->text, 0);
    val->text = 0;
    if (val->wide) VFree(ctx, val->wide);
    val->wide = 0;
    VariantInit(&val->variant);
    val->variant.vt = VARTYPE(b | VT_ARRAY);
    val->variant.parray = sa;
    val->type = VT_Q_VARIANT;
    if (t & VT_BYREF) return MakeByRef(VARTYPE(t | VT_ARRAY | b));
    return 1;
}

int CResultVar::VariantToArray() {
    if (!(val->variant.vt & VT_ARRAY)) {
        SetError(ctx, MSG_COM_TYPE_MISMATCH);
        return 0;
    }
    SafeArrayDimsInfo info;
    if (!SafeArrayDims(ctx, val, &info)) return 0;
    resultants arr;
    ClearValue(&arr);
    int32_t d[5] = {0, 0, 0, 0, 0};
    for (int k = 0; k < info.count; ++k) d[k] = info.size[k];
    int made = CreateMyArray(ctx, &arr, d[0], d[1], d[2], d[3], d[4], 0, info.count);
    if (made < 0) return 0;
    SAFEARRAY* sa = ArrayOfValue(val);
    if (info.elements > 0 && sa && made == 1) {
        void* data = nullptr;
        if (FAILED(SafeArrayLock(sa)) || FAILED(SafeArrayAccessData(sa, &data))) {
            SetError(ctx, MSG_OLE_UNABLE_TO_ACCESS_SAFEARRAY_DATA);
        } else {
            UINT size = SafeArrayGetElemsize(sa);
            VARTYPE et;
            HRESULT hr = SafeArrayGetVartype(sa, &et);
            if (FAILED(hr)) ReportHResult(ctx, hr, "VariantToArray");
            ArrayBlockHeader* a = ArrayOf(&arr);
            for (int64_t i = 0; i < info.elements && !HasError(ctx); ++i) {
                VARIANT e;
                // Cells and safe-array elements run in the same order once the dimensions are
                // reversed, so one flat counter serves both. Element 5 of a VT_I4 array is read at
                // byte 20.
                if (!ElementVariant(et, static_cast<char*>(data) + i * size, &e)) {
                    SetError(ctx, MSG_COM_TYPE_MISMATCH);
                    break;
                }
                ValueCore* cell = &a->cells[i];
                // An element with a dispatch interface becomes an object value with a record of
                // its own. A null interface pointer isn't caught here and is copied as a plain
                // variant. An error from AssignVariant ends the loop through its condition.
                IDispatch* disp = GetDispatchFromVariant(ctx, &e);
                if (disp) {
                    CResultVar r(ctx, cell);
                    r.AssignVariant(&e);
                    continue;
                }
                VariantInit(&cell->variant);
                // e is a bit copy of memory the safe array owns, so the cell takes a real copy and
                // e is left uncleared.
                hr = VariantCopy(&cell->variant, &e);
                if (FAILED(hr)) {
                    ReportHResult(ctx, hr, "VariantToArray");
                    break;
                }
                cell->type = VT_Q_VARIANT;
            }
            SafeArrayUnaccessData(sa);
        }
        SafeArrayUnlock(sa);
    }
    if (HasError(ctx)) {
        // Releases the partly filled array; the source value has not been changed at this point.
        ReleaseValue(ctx, &arr, 0, VK_VALUE);
        return 0;
    }
    // The array comes beside the variant, which stays the value's: a value
    // read from a variable only borrows the variable's safe array, and its
    // release frees the variant only when it owns it.
    if ((val->type & VT_Q_TEXT) && val->text) VFree(ctx, val->text);
    if (val->wide) VFree(ctx, val->wide);
    val->wide = 0;
    val->text = arr.text;
    val->type = (val->type & (VT_Q_VARIANT | VT_Q_OBJECT)) | VT_Q_ARRAY;
    return 1;
}

// ---- Binary buffers ----

int CResultVar::BinaryToVariant(VARTYPE t) {
    if (BinaryHandleCheck(ctx, val->ival) < 0) return 0;
    BinaryBufferSlot* s = BinarySlotOf(ctx, val->ival);
    int type = s->oleType, dir = s->oleDirection;
    // A buffer with no type set is accepted only where a byte array is asked for. It is then
    // treated as type 3 with its contents passed in.
    if (type == 0) {
        if (t != (VT_ARRAY | VT_UI1) && t != (VT_ARRAY | VT_I1)) {
            SetError(ctx, MSG_OLE_OBJECT_MUST_FIRST_USE_BINARYOLETYPE_TO);
            return 0;
        }
        type = 3;
        dir = 1;
    }
    if (type > 11) {
        SetError(ctx, MSG_OLE_OBJECT_UNSUPPORTED_BINARY_BUFFER_TYPE);
        return 0;
    }
    VARIANT& v = val->variant;
    VariantInit(&v);
    if (type == 3) {
        VARTYPE et = t == (VT_ARRAY | VT_I1) ? VT_I1 : VT_UI1;
        SAFEARRAY* sa = SafeArrayCreateVector(et, 0, ULONG(s->eod));
        if (!sa) {
            SetError(ctx, MSG_OLE_ERROR_CREATING_SAFEARRAY);
            return 0;
        }
        // Bit 1 of the direction passes the buffer's contents to the member, and bit 2, tested in
        // BinaryWriteBack, takes the result back. The array's length is the used part of the
        // buffer, eod, and not its full size.
        if (dir & 1) {
            void* data;
            if (FAILED(SafeArrayAccessData(sa, &data))) {
                SafeArrayDestroy(sa);
                SetError(ctx, MSG_OLE_UNABLE_TO_ACCESS_SAFEARRAY_DATA);
                return 0;
            }
            memcpy(data, s->data, size_t(s->eod));
            SafeArrayUnaccessData(sa);
        }
        v.vt = VARTYPE(et | VT_ARRAY);
        v.parray = sa;
    } else if (type >= 4) {
        static const VARTYPE kTypes[] = {VT_I1, VT_I2, VT_I4, VT_UI1, VT_UI2, VT_UI4, VT_R4, VT_R8};
        // Types 4 to 11 index the table from 0: type 6 picks kTypes[2], VT_I4, and needs a buffer
        // of at least 4 bytes. The earlier check against 11 keeps the index inside the table.
        VARTYPE et = kTypes[type - 4];
        int n = VariantElementSize(et);
        if (s->size < n) {
            SetError(ctx, MSG_OLE_OBJECT_BINARY_BUFFER_TOO_SMALL);
            return 0;
        }
        v.vt = et;
        memcpy(&v.lVal, s->data, size_t(n));
        s->eod = n;
        val->type = VT_Q_VARIANT | VT_Q_BINBUF | VT_Q_INT;
        // The number is passed by reference so that the member can change it; BinaryWriteBack
        // reads the new value through that pointer.
        if (!MakeByRef(VARTYPE(et | VT_BYREF))) return 0;
    } else {
        // The string spans the whole buffer size, zero-filled, and not just the text in it.
        // Conversion stops at the first zero byte or at eod: a 10-byte buffer holding "abc" gives
        // a BSTR of length 10 with three letters in front.
        BSTR b = SysAllocStringLen(nullptr, UINT(s->size));
        if (!b) {
            SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
            return 0;
        }
        memset(b, 0, size_t(s->size) * 2);
        if (dir & 1) {
            int len = 0;
            while (len < s->eod && s->data[len]) ++len;
            MultiByteToWideChar(ctx->settings.codePage, 0, reinterpret_cast<char*>(s->data), len, b, s->size);
        }
        v.vt = VT_BSTR;
        v.bstrVal = b;
        if (type == 2) {
            // Type 2 differs from type 1 in being passed by reference, which lets the member
            // replace the string.
            val->type = VT_Q_VARIANT;
            if (!MakeByRef(VT_BSTR | VT_BYREF)) return 0;
        }
    }
    // The value is now both a variant and a buffer. ival still holds the handle, and
    // BinaryWriteBack needs it to find the slot after the call.
    val->type = VT_Q_VARIANT | VT_Q_BINBUF | VT_Q_INT;
    return 1;
}

int CResultVar::BinaryWriteBack() {
    BinaryBufferSlot* s = BinarySlotOf(ctx, val->ival);
    // A buffer not marked for output is no error: it reports success and leaves both buffer and
    // variant alone.
    if (!s || !(s->oleDirection & 2) || s->oleType < 1 || s->oleType > 11) return 1;
    VARIANT& v = val->variant;
    auto ensure = [&](int bytes) -> bool {
        if (s->size >= bytes) return true;
        // The new block is obtained before the old one is freed, so a failed allocation keeps the
        // buffer intact. The old contents are not carried over, since the callers fill the buffer
        // afterwards. The handle stays valid, but pointers taken from s->data earlier do not.
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(bytes));
        uint8_t* p = h ? static_cast<uint8_t*>(GlobalLock(h)) : nullptr;
        if (!p) {
            if (h) GlobalFree(h);
            SetError(ctx, MSG_BINARYALLOC_COULD_NOT_ALLOCATE_OR_LOCK);
            return false;
        }
        GlobalUnlock(s->block);
        GlobalFree(s->block);
        s->block = h;
        s->data = p;
        s->size = bytes;
        s->eod = 0;
        return true;
    };
    if (s->oleType == 3) {
        VARTYPE vt = VARTYPE(v.vt & ~VT_BYREF);
        if (vt != (VT_ARRAY | VT_UI1) && vt != (VT_ARRAY | VT_I1)) {
            SetError(ctx, MSG_COM_TYPE_MISMATCH);
            return 0;
        }
        SAFEARRAY* sa = ArrayOfValue(val);
        LONG n = 0;
        if (sa && SafeArrayGetDim(sa) == 1) {
            LONG lo, hi;
            SafeArrayGetLBound(sa, 1, &lo);
            SafeArrayGetUBound(sa, 1, &hi);
            n = hi - lo + 1;
        }
        // An empty, null or multi-dimensional array counts as 0 bytes, yet the buffer is kept at
        // one byte or more. Returning 300 bytes to a 256-byte buffer replaces its block with one
        // of 300 and sets eod to 300.
        if (!ensure(n > 0 ? n : 1)) return 0;
        memset(s->data, 0, size_t(n > 0 ? n : 1));
        if (n > 0) {
            void* data;
            if (FAILED(SafeArrayAccessData(sa, &data))) {
                SetError(ctx, MSG_OLE_UNABLE_TO_ACCESS_SAFEARRAY_DATA);
                return 0;
            }
            memcpy(s->data, data, size_t(n));
            SafeArrayUnaccessData(sa);
        }
        s->eod = n;
    } else if (s->oleType >= 4) {
        VARTYPE et = VARTYPE(v.vt & ~VT_BYREF);
        int n = VariantElementSize(et);
        if (!ensure(n)) return 0;
        if ((v.vt & VT_BYREF) && v.byref) memcpy(s->data, v.byref, size_t(n));
        s->eod = n;
    } else {
        VARTYPE vt = VARTYPE(v.vt & ~VT_BYREF);
        if (vt == VT_EMPTY || vt == VT_NULL || vt == VT_ERROR) {
            memset(s->data, 0, size_t(s->size));
        } else if (vt == VT_BSTR) {
            BSTR b = (v.vt & VT_BYREF) ? (v.pbstrVal ? *v.pbstrVal : nullptr) : v.bstrVal;
            int len = int(SysStringLen(b));
            // The first call only measures, because a character may take several bytes in the code
            // page. An empty string skips it, and a null BSTR has length 0. The count covers the
            // characters alone, with no terminator added.
            int n = len ? WideCharToMultiByte(ctx->settings.codePage, 0, b, len, nullptr, 0, nullptr, nullptr) : 0;
            if (!ensure(n)) return 0;
            memset(s->data, 0, size_t(s->size));
            if (n) WideCharToMultiByte(ctx->settings.codePage, 0, b, len, reinterpret_cast<char*>(s->data), n, nullptr,
                                       nullptr);
            s->eod = n;
        } else {
            SetError(ctx, MSG_COM_TYPE_MISMATCH);
            return 0;
        }
    }
    // The variant is freed only after its data has reached the buffer, and the value goes back to
    // being a plain buffer handle. The error returns above leave the variant in place.
    ComValueFree(VT_Q_VARIANT, val);
    val->type = VT_Q_BINBUF | VT_Q_INT;
    return 1;
}

// ---- The engine's entries ----

void ComArrayElementGet(ScriptContext* ctx, resultants* shared, resultants* result) {
    int32_t subs[5];
    int n = ReadSubscripts(ctx, subs);
    if (n < 0) return;
    // A bit copy that borrows the variable's safe array, so it is never cleared here.
    ValueCore arr = *shared;
    CResultVar a(ctx, &arr);
    ValueCore e = {};
    if (!a.SafeArrayElementGet(n, subs, &e)) return;
    // The old result is released after the element has been read, so a failed read leaves it
    // untouched. The variable, frame and cell links are then reset because the element is a
    // temporary of its own and not a view of the variable.
    ReleaseValue(ctx, result, 0, VK_VALUE | VM_KEEPARRAY);
    memcpy(static_cast<ValueCore*>(result), &e, sizeof e);
    result->variable = QEL_NO_VAR;
    result->frame = QEL_NO_FRAME;
    result->cell = nullptr;
}

int ComArrayElementAssign(ScriptContext* ctx, resultants* shared, resultants* result) {
    // Looks ahead before any token is read, so a plain element read returns 0 with the token
    // stream where it was.
    if (!IsSubscriptAssignment(ctx->token.readPos)) return 0;
    int32_t subs[5];
    int n = ReadSubscripts(ctx, subs);
    if (n < 0) return 0;
    get_token(ctx);
    if (HasError(ctx)) return 0;
    // The operator has to be saved before the next get_token, which moves on to the first token of
    // the right-hand side.
    int op = ctx->token.id;
    get_token(ctx);
    if (HasError(ctx)) return 0;
    int frame = shared->frame == QEL_NO_FRAME ? ctx->vars.frameId : shared->frame;
    if (shared->variable != QEL_NO_VAR && shared->variable != QEL_CELL_VAR)
        SetPendingAssignTarget(ctx, (frame << 16) | shared->variable);
    ValueCore arr = *shared;
    CResultVar a(ctx, &arr);
    if (op == KW_ASSIGN) {
        EvalLogical(ctx, result);
    } else {
        ValueCore old = {};
        // The old element is read before the right-hand side is evaluated, so a compound
        // assignment combines the value from before that evaluation with the new operand.
        if (!a.SafeArrayElementGet(n, subs, &old)) return 0;
        resultants cur;
        ClearValue(&cur);
        memcpy(static_cast<ValueCore*>(&cur), &old, sizeof old);
        EvalLogical(ctx, result);
        if (!HasError(ctx)) {
            ApplyBinaryOp(ctx, CompoundBaseOp(op), &cur, result);
            if (!HasError(ctx)) {
                ReleaseValue(ctx, result, 0, VK_VALUE | VM_KEEPARRAY);
                memcpy(result, &cur, sizeof cur);
                // The result now owns what cur held. Resetting cur without freeing keeps the
                // ClearValueCore below from releasing it a second time.
                ClearValue(&cur);
            }
        }
        ClearValueCore(ctx, &cur);
    }
    if (HasError(ctx)) return 0;
    // The element takes a converted copy; the statement's value stays.
    ValueCore put = {};
    CopyValue(ctx, result, &put, 0, VK_VALUE | VD_CELL | VM_KEEPARRAY | VM_COPYVARIANT);
    // As in ArrayToSafeArray, the copy takes its own hold on an array block because clearing it
    // gives one up.
    if ((put.type & VT_Q_ARRAY) && put.text) ArrayAddHolder(ArrayOf(&put));
    int ok = a.SafeArrayElementPut(n, subs, &put);
    ClearValueCore(ctx, &put);
    if (ok && shared->variable != QEL_NO_VAR && shared->variable != QEL_CELL_VAR)
        ctx->vars.frames[frame <= MAX_FRAMES ? frame : 0].lastAssigned = int16_t(shared->variable);
    return ok;
}

int ComArrayInfo(ScriptContext* ctx, ValueCore* value, int request) {
    if (!(value->type & VT_Q_VARIANT) || !(value->variant.vt & VT_ARRAY)) {
        // Request -1 is a silent test for a usable safe array: it answers 0 or 1, and the error
        // for too many dimensions is withdrawn again. The other requests report a value that is no
        // array.
        if (request == -1) return 0;
        SetError(ctx, MSG_ARRAY_FUNCTIONS_PARAMETER_NOT_ARRAY);
        return 0;
    }
    SafeArrayDimsInfo info;
    if (!SafeArrayDims(ctx, value, &info)) {
        if (request == -1 && ctx->err.error == MSG_COM_SAFEARRAY_OF_MORE_THAN_5_DIMENSIONS) SetError(ctx, 0);
        return 0;
    }
    if (request == -1) return 1;
    if (request == 0) return info.count;
    // For a 2 by 4 array, request 1 gives 2, request 2 gives 4 and requests 3 to 5 give 0. Request
    // 0 gives the 2 dimensions and request 6 the 8 elements.
    if (request >= 1 && request <= 5) return request <= info.count ? info.size[request - 1] : 0;
    if (request == 6) return int(info.elements);
    SetError(ctx, MSG_ARRINFO_INVALID_REQUEST);
    return 0;
}

int BufferToComValue(ScriptContext* ctx, int bufferHandle, VARIANT* out, VARTYPE asked) {
    ValueCore v = {};
    v.type = VT_Q_BINBUF | VT_Q_INT;
    v.ival = bufferHandle;
    CResultVar r(ctx, &v);
    // On success the variant passes to *out and v is dropped without clearing, so the caller has
    // to release it. On failure *out is not written.
    if (!r.BinaryToVariant(asked)) return 0;
    *out = v.variant;
    return 1;
}

int ComValueToBuffer(ScriptContext* ctx, int bufferHandle, const VARIANT* value) {
    ValueCore v = {};
    v.type = VT_Q_VARIANT | VT_Q_BINBUF | VT_Q_INT;
    v.ival = bufferHandle;
    // A bit copy, so a completed write back releases what *value owned, and the caller must not
    // clear it again.
    v.variant = *value;
    CResultVar r(ctx, &v);
    return r.BinaryWriteBack();
}

// BinaryAllocArray (array): a new buffer holding the array's elements.
void BiBinaryAllocArray(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    uint16_t saved = ctx->err.error;
    ctx->err.error = 0;
    resultants* a = ArgValue(pack, 1);
    auto allowed = [](VARTYPE t) {
        // Only types whose bytes mean something by themselves are let through. Strings, interfaces
        // and nested variants would put mere pointers into the buffer.
        return (t >= VT_I2 && t <= VT_DATE) || t == VT_ERROR || t == VT_BOOL || t == VT_DECIMAL ||
               (t >= VT_I1 && t <= VT_UINT);
    };
    int32_t handle = 0;
    if ((a->type & VT_Q_VARIANT) && (a->variant.vt & VT_ARRAY)) {
        VARTYPE et = VARTYPE(a->variant.vt & ~(VT_ARRAY | VT_BYREF));
        if (!allowed(et)) return SetError(ctx, MSG_BINARYALLOCARRAY_ARRAYS_ELEMENT_TYPE_NOT);
        SafeArrayDimsInfo info;
        if (!SafeArrayDims(ctx, a, &info)) return;
        if (info.count == 0 || info.elements == 0) return SetError(ctx, MSG_ARRAY_EMPTY);
        if (info.count > 1) return SetError(ctx, MSG_ARRAY_VARIABLE_WITH_INCORRECT_NUMBER_OF);
        // The elements are stored end to end, so 10 elements of VT_R8 need 80 bytes.
        int size = VariantElementSize(et) * int(info.elements);
        if (!size) return SetError(ctx, MSG_BINARYALLOCARRAY_ARRAYS_ELEMENT_TYPE_NOT);
        handle = BinaryAllocBuffer(ctx, size);
        if (!handle) return;
        SAFEARRAY* sa = ArrayOfValue(a);
        void* data;
        if (FAILED(SafeArrayAccessData(sa, &data))) {
            BinaryFreeBuffer(ctx, handle);
            return SetError(ctx, MSG_OLE_UNABLE_TO_ACCESS_SAFEARRAY_DATA);
        }
        BinaryBufferSlot* s = BinarySlotOf(ctx, handle);
        memcpy(s->data, data, size_t(size));
        SafeArrayUnaccessData(sa);
        s->eod = size;
    } else if ((a->type & VT_Q_ARRAY) && a->text) {
        ArrayBlockHeader* b = ArrayOf(a);
        if (!b || ArrayCellsUnwritable(b)) return SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        if (b->dimCount > 1) return SetError(ctx, MSG_ARRAY_VARIABLE_WITH_INCORRECT_NUMBER_OF);
        if (b->dimCount == 0 || b->cellCount == 0) return SetError(ctx, MSG_ARRAY_EMPTY);
        ValueCore* cells = b->cells;
        int kind;   // 1 integer, 2 float, 3 variant
        int esize;
        VARTYPE vt = 0;
        ValueCore probe = cells[0];
        // The first cell fixes the kind and width for the whole buffer. The integer flag is tested
        // before the float flag, so a cell carrying both counts as an integer, and the check in
        // the loop below follows the same order.
        if (probe.type & VT_Q_INT && !(probe.type & VT_Q_VARIANT)) kind = 1, esize = 4;
        else if (probe.type & VT_Q_FLOAT && !(probe.type & VT_Q_VARIANT)) kind = 2, esize = 8;
        else if ((probe.type & VT_Q_VARIANT) && allowed(probe.variant.vt)) {
            kind = 3;
            vt = probe.variant.vt;
            esize = VariantElementSize(vt);
        } else {
            return SetError(ctx, MSG_BINARYALLOCARRAY_ARRAYS_ELEMENT_TYPE_NOT);
        }
        int size = esize * int(b->cellCount);
        handle = BinaryAllocBuffer(ctx, size > 0 ? size : 1);
        if (!handle) return;
        BinaryBufferSlot* s = BinarySlotOf(ctx, handle);
        for (uint32_t i = 0; i < b->cellCount; ++i) {
            const ValueCore& c = cells[i];
            uint8_t* dst = s->data + size_t(i) * size_t(esize);
            bool same = kind == 1 ? ((c.type & VT_Q_INT) && !(c.type & VT_Q_VARIANT))
                      : kind == 2 ? ((c.type & VT_Q_FLOAT) && !(c.type & VT_Q_VARIANT) && !(c.type & VT_Q_INT))
                                  : ((c.type & VT_Q_VARIANT) && c.variant.vt == vt);
            if (!same) {
                // One cell of another kind fails the call, as with a float after a leading
                // integer. The buffer is freed first because no handle to it reaches the script.
                BinaryFreeBuffer(ctx, handle);
                return SetError(ctx, MSG_BINARYALLOCARRAY_ARRAY_ELEMENTS_MUST_ALL_BE);
            }
            if (kind == 1) memcpy(dst, &c.ival, 4);
            else if (kind == 2) memcpy(dst, &c.fval, 8);
            else if (vt == VT_DECIMAL) memcpy(dst, &c.variant, 16);
            else memcpy(dst, &c.variant.lVal, size_t(esize));
        }
        s->eod = size;
    } else {
        return SetError(ctx, MSG_ARRAY_FUNCTIONS_PARAMETER_NOT_ARRAY);
    }
    result->ival = handle;
    result->type = VT_Q_BINBUF | VT_Q_INT;
    // The earlier error code is restored only on this path; the error returns leave their own code
    // standing.
    ctx->err.error = saved;
}
