// com_services.cpp: variant forms of values over OLE Automation, and the
// per-context COM state. Object handles, safe arrays and the script engine
// object come with the COM subsystem proper.
#include "com/com_services.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/values.h"

#include <string.h>

namespace {

// ---- Not built yet: conversions that need COM objects or safe arrays end
// ---- here with 3046 until the COM subsystem is built.
int ComNotBuilt(ScriptContext* ctx) {
    SetError(ctx, MSG_FUNCTION_NOT_DEFINED);
    return 0;
}

VARTYPE BaseType(const VARIANT& v) { return VARTYPE(v.vt & VT_TYPEMASK); }

}  // namespace

void ComValueFree(uint32_t type, ValueCore* v) {
    if (!(type & VT_Q_VARIANT)) return;
    VariantClear(&v->variant);
}

int ComValueConvert(ScriptContext* ctx, int kind, ValueCore* v) {
    if (!(v->type & VT_Q_VARIANT)) return 0;
    if (kind == 256) {
        if (v->variant.vt & VT_ARRAY) return ComNotBuilt(ctx);
        return 0;
    }
    VARIANT out;
    VariantInit(&out);
    VARTYPE want = kind == 1 ? VT_I4 : kind == 32 ? VT_R8 : VT_BSTR;
    HRESULT hr = VariantChangeTypeEx(&out, &v->variant, LOCALE_USER_DEFAULT, 0, want);
    if (FAILED(hr)) {
        if (kind == 2 || kind == 128) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
        return 0;
    }
    int ok = 1;
    switch (kind) {
    case 1:
        v->ival = out.lVal;
        v->type |= VT_Q_INT;
        break;
    case 32:
        v->fval = out.dblVal;
        v->type |= VT_Q_FLOAT;
        break;
    case 2: {
        const wchar_t* w = out.bstrVal ? out.bstrVal : L"";
        int n = WideCharToMultiByte(ctx->settings.codePage, 0, w, int(SysStringLen(out.bstrVal)), nullptr, 0,
                                    nullptr, nullptr);
        uint32_t off = VMalloc(ctx, uint32_t(n) + 1);
        if (!off) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            ok = 0;
            break;
        }
        WideCharToMultiByte(ctx->settings.codePage, 0, w, int(SysStringLen(out.bstrVal)), HeapPtr(ctx, off), n,
                            nullptr, nullptr);
        HeapPtr(ctx, off)[n] = 0;
        v->text = off;
        v->type |= VT_Q_TEXT;
        break;
    }
    case 128: {
        uint32_t off = HeapDupWide(ctx, out.bstrVal ? out.bstrVal : L"", int(SysStringLen(out.bstrVal)));
        if (!off) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            ok = 0;
            break;
        }
        v->wide = off;
        v->type |= VT_Q_WIDE;
        break;
    }
    default:
        ok = 0;
    }
    VariantClear(&out);
    return ok;
}

int ComValueIsBstr(const ValueCore* v) {
    return (v->type & VT_Q_VARIANT) && BaseType(v->variant) == VT_BSTR && !(v->variant.vt & VT_ARRAY);
}

int ComValueIsFloat(const ValueCore* v) {
    if (!(v->type & VT_Q_VARIANT)) return 0;
    VARIANT tmp;
    VariantInit(&tmp);
    switch (BaseType(v->variant)) {
    case VT_R4:
    case VT_R8:
        return 1;
    case VT_CY:
    case VT_DECIMAL: {
        // Needs floating point when it has a fraction or lies beyond 32 bits.
        if (FAILED(VariantChangeType(&tmp, const_cast<VARIANT*>(&v->variant), 0, VT_R8))) return 0;
        double d = tmp.dblVal;
        return d != double(int64_t(d)) || d > 2147483647.0 || d < -2147483648.0;
    }
    default:
        return 0;
    }
}

void ComVariantCopy(ScriptContext* ctx, uint32_t, const ValueCore* src, ValueCore* dst) {
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(VariantCopyInd(&copy, const_cast<VARIANT*>(&src->variant)))) {
        SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_VARIANT);
        return;
    }
    dst->variant = copy;
}

int ComVariantSame(const ValueCore* a, const ValueCore* b) {
    return memcmp(&a->variant, &b->variant, sizeof(VARIANT)) == 0;
}

int ComValueFromNative(ScriptContext* ctx, ValueCore* v) {
    VARIANT out;
    VariantInit(&out);
    if (v->type & VT_Q_ARRAY) return ComNotBuilt(ctx);
    if (v->type & VT_Q_INT) {
        out.vt = VT_I4;
        out.lVal = v->ival;
    } else if (v->type & VT_Q_FLOAT) {
        out.vt = VT_R8;
        out.dblVal = v->fval;
    } else if (v->type & VT_Q_WIDE) {
        out.vt = VT_BSTR;
        out.bstrVal = SysAllocString(v->wide ? HeapPtrW(ctx, v->wide) : L"");
    } else if (v->type & VT_Q_TEXT) {
        const char* s = v->text ? HeapPtr(ctx, v->text) : "";
        int n = MultiByteToWideChar(ctx->settings.codePage, 0, s, -1, nullptr, 0);
        BSTR b = SysAllocStringLen(nullptr, UINT(n > 0 ? n - 1 : 0));
        if (b && n > 0) MultiByteToWideChar(ctx->settings.codePage, 0, s, -1, b, n);
        out.vt = VT_BSTR;
        out.bstrVal = b;
    } else {
        out.vt = VT_EMPTY;
    }
    if (out.vt == VT_BSTR && !out.bstrVal) return 0;
    v->variant = out;
    v->type |= VT_Q_VARIANT;
    return 1;
}

void ComValueToNative(ScriptContext* ctx, ValueCore* v) {
    switch (BaseType(v->variant)) {
    case VT_R4:
    case VT_R8:
    case VT_DATE:
        ComValueConvert(ctx, 32, v);
        break;
    case VT_BSTR:
        ComValueConvert(ctx, 2, v);
        break;
    default:
        ComValueConvert(ctx, 1, v);
    }
}

void ComTypeName(ScriptContext*, int vt, char* out) {
    static const struct {
        int vt;
        const char* name;
    } names[] = {{VT_EMPTY, "EMPTY"}, {VT_NULL, "NULL"},   {VT_I2, "I2"},       {VT_I4, "I4"},
                 {VT_R4, "R4"},       {VT_R8, "R8"},       {VT_CY, "CY"},       {VT_DATE, "DATE"},
                 {VT_BSTR, "BSTR"},   {VT_DISPATCH, "DISPATCH"}, {VT_ERROR, "ERROR"}, {VT_BOOL, "BOOL"},
                 {VT_VARIANT, "VARIANT"}, {VT_UNKNOWN, "UNKNOWN"}, {VT_DECIMAL, "DECIMAL"}, {VT_I1, "I1"},
                 {VT_UI1, "UI1"},     {VT_UI2, "UI2"},     {VT_UI4, "UI4"},     {VT_I8, "I8"},
                 {VT_UI8, "UI8"},     {VT_INT, "INT"},     {VT_UINT, "UINT"}};
    out[0] = 0;
    if (vt & VT_ARRAY) strcat(out, "ARRAY|");
    if (vt & VT_BYREF) strcat(out, "BYREF|");
    int base = vt & VT_TYPEMASK;
    if (vt & 0x4000 && !(vt & VT_BYREF)) base = VT_DISPATCH;
    for (const auto& n : names)
        if (n.vt == base) {
            strcat(out, n.name);
            return;
        }
    strcat(out, "UNKNOWN");
}

int ComModalNotify(ScriptContext*, int) { return 0; }

void ComContextCleanup(ScriptContext* ctx) {
    if (ctx->com.oleInitialized) {
        OleUninitialize();
        ctx->com.oleInitialized = 0;
    }
    ctx->com.clrState = nullptr;
}

int IsScriptEngineObject(ScriptContext* ctx) { return ctx->com.scriptEngineObject; }

int BufferToComValue(ScriptContext* ctx, int, VARIANT*, VARTYPE) { return ComNotBuilt(ctx); }
int ComValueToBuffer(ScriptContext* ctx, int, const VARIANT*) { return ComNotBuilt(ctx); }
int ComArrayElementAssign(ScriptContext* ctx, resultants*, resultants*) { return ComNotBuilt(ctx); }
void ComArrayElementGet(ScriptContext* ctx, resultants*, resultants*) { ComNotBuilt(ctx); }
int ComArrayInfo(ScriptContext* ctx, ValueCore* value, int) {
    if (!(value->variant.vt & VT_ARRAY)) {
        SetError(ctx, MSG_ARRAY_FUNCTIONS_PARAMETER_NOT_ARRAY);
        return 0;
    }
    return ComNotBuilt(ctx);
}
int ForEachComNext(ScriptContext* ctx, resultants*, resultants*) { return ComNotBuilt(ctx); }
void ForEachComReset(ScriptContext*, resultants*) {}

INT_PTR DoDialogBoxParamW(ScriptContext*, HINSTANCE module, const wchar_t* templ, HWND owner, DLGPROC proc,
                          LPARAM param) {
    return DialogBoxParamW(module, templ, owner, proc, param);
}

int DoMessageBoxA(ScriptContext*, HWND owner, const char* text, const char* title, UINT flags) {
    return MessageBoxA(owner, text, title, flags);
}

void OleObjectEvaluate(ScriptContext* ctx, const char*, resultants*) { ComNotBuilt(ctx); }
