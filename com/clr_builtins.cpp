// clr_builtins.cpp: the .NET built-ins: ObjectClrOption (runtime version,
// application base, loading an assembly), ObjectClrNew (an instance of a
// class, or a handle on its static members) and ObjectClrType (a value
// marked with a .NET type).
#include "com/clr_host.h"
#include "com/com_builder.h"
#include "com/com_services.h"
#include "engine/builtins.h"
#include "engine/errors.h"

#include <new>
#include <string.h>

namespace {

// OLE for the context and its .NET host (1129 when either cannot be had).
CDotNet* PrepareDotNet(ScriptContext* ctx) {
    if (!InitializeOle(ctx)) {
        if (!HasError(ctx)) SetError(ctx, MSG_OLEINITIATE_INITIATE_FAILED);
        return nullptr;
    }
    CDotNet* dn = GetContextDotNet(ctx);
    if (!dn) SetError(ctx, MSG_OLEINITIATE_INITIATE_FAILED);
    return dn;
}

// The handler's own copy of argument j (texts duplicated, COM values copied).
void CopyArgument(ScriptContext* ctx, ArgumentPack* pack, int j, ValueCore* out) {
    resultants copy;
    ClearValue(&copy);
    CopyValue(ctx, ArgValue(pack, j), &copy, 0, VK_VALUE | VD_VALUE | VM_KEEPARRAY | VM_COPYVARIANT | VM_LOCKARRAY);
    memcpy(out, static_cast<ValueCore*>(&copy), sizeof(ValueCore));
}

// A dispatch interface as the result's object value (a reference is added).
void ObjectResult(ScriptContext* ctx, IDispatch* disp, resultants* result) {
    CDispBuilder b(disp, 1);
    if (!CComObjectAg::MakeObject(ctx, b, result) && ctx->err.error == MSG_COM_ERROR_CODE_NOT_RECOGNIZED)
        SetError(ctx, MSG_OLEINITIATE_INITIATE_FAILED);
    result->variable = QEL_NO_VAR;
    result->frame = QEL_NO_FRAME;
    result->cell = nullptr;
}

wchar_t* DupWide(const wchar_t* s) {
    size_t n = wcslen(s);
    wchar_t* d = new (std::nothrow) wchar_t[n + 1];
    if (d) memcpy(d, s, (n + 1) * sizeof(wchar_t));
    return d;
}

}  // namespace

// ObjectClrOption (option, value): 1 on success.
void BiObjectClrOption(BUILTIN_ARGS) {
    (void)id;
    (void)wide;
    CDotNet* dn = PrepareDotNet(ctx);
    if (!dn) return;
    const wchar_t* option = OptWide(ctx, pack, count, 1, L"");
    ValueCore value;
    CopyArgument(ctx, pack, 2, &value);
    if (HasError(ctx) || !ValueToTextW(ctx, &value)) {
        if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_UNICODE);
        ClearValueCore(ctx, &value);
        return;
    }
    const wchar_t* text = value.wide ? HeapPtrW(ctx, value.wide) : L"";
    if (!text) text = L"";
    bool isVersion = lstrcmpiW(option, L"version") == 0;
    if (isVersion || lstrcmpiW(option, L"appbase") == 0) {
        // Both shape the runtime and the domain: only before they exist.
        if (dn->loaded) {
            SetError(ctx, MSG_CLR_RUNTIME_ALREADY_LOADED);
        } else {
            wchar_t*& cell = isVersion ? dn->version : dn->appBase;
            wchar_t* copy = *text ? DupWide(text) : nullptr;
            if (*text && !copy) {
                SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
            } else {
                delete[] cell;
                cell = copy;
                SetResultInt(result, 1);
            }
        }
    } else if (lstrcmpiW(option, L"use") == 0) {
        if (dn->Initialize(ctx) && dn->LoadAssembly(ctx, text)) SetResultInt(result, 1);
    } else {
        SetError(ctx, MSG_CLR_UNKNOWN_RUNTIME_OPTION);
    }
    ClearValueCore(ctx, &value);
}

// ObjectClrNew (type name [, constructor arguments...]).
void BiObjectClrNew(BUILTIN_ARGS) {
    (void)id;
    (void)wide;
    CDotNet* dn = PrepareDotNet(ctx);
    if (!dn) return;
    const wchar_t* typeName = OptWide(ctx, pack, count, 1, L"");
    int n = count > 1 ? count - 1 : 0;
    ValueCore* args = n ? new (std::nothrow) ValueCore[size_t(n)]() : nullptr;
    if (n && !args) {
        SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return;
    }
    for (int i = 0; i < n && !HasError(ctx); ++i) CopyArgument(ctx, pack, i + 2, &args[i]);
    IDispatch* disp = nullptr;
    if (!HasError(ctx) && dn->Initialize(ctx) && dn->CreateClassInstance(ctx, typeName, args, n, &disp)) {
        ObjectResult(ctx, disp, result);
        disp->Release();
    }
    for (int i = 0; i < n; ++i) ClearValueCore(ctx, &args[i]);
    delete[] args;
}

// ObjectClrType (type name, value): a typed view of a .NET object, or a
// cast value for a .NET call's argument.
void BiObjectClrType(BUILTIN_ARGS) {
    (void)id;
    (void)wide;
    CDotNet* dn = PrepareDotNet(ctx);
    if (!dn) return;
    const wchar_t* typeName = OptWide(ctx, pack, count, 1, L"");
    ValueCore value;
    CopyArgument(ctx, pack, 2, &value);
    if (!HasError(ctx)) {
        if (IsObjectValue(&value)) {
            uint32_t type = value.type;
            int32_t integer = value.ival;
            if (ComHandleToDispatch(ctx, &type, &integer, &value.variant)) {
                value.type = type;
                value.ival = integer;
            } else if (!HasError(ctx)) {
                SetError(ctx, MSG_OLE_OBJECT_NULL_OBJECT_HANDLE);
            }
        } else {
            CResultVar(ctx, &value).ToVariant(0);
        }
    }
    if (!HasError(ctx) && !(value.type & VT_Q_VARIANT)) SetError(ctx, MSG_OBJECTTYPE_UNSUPPORTED_VARIANT_TYPE);
    VARIANT cast;
    VariantInit(&cast);
    if (!HasError(ctx) && dn->CreateCastObject(ctx, typeName, &value.variant, &cast)) {
        if (cast.vt == VT_DISPATCH) {
            ObjectResult(ctx, cast.pdispVal, result);
            VariantClear(&cast);
        } else {
            // The cast travels as a COM value into a .NET call.
            VariantInit(&result->variant);
            result->variant = cast;
            result->type = VT_Q_VARIANT;
            result->ival = 0;
        }
    }
    ClearValueCore(ctx, &value);
}
