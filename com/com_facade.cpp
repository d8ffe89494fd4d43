// com_facade.cpp: the life cycle of OLE in a context (initialised on first
// need, undone when the host shuts the context down), ObjectClose, the
// object statistics, and the thin pass-throughs that the procedural part
// calls instead of the Windows functions.
#include "com/clr_host.h"
#include "com/com_value.h"
#include "com/com_services.h"
#include "engine/builtins.h"
#include "engine/array_store.h"
#include "engine/errors.h"
#include "engine/numtext.h"
#include "engine/var_frames.h"

#include <commdlg.h>
#include <string.h>

namespace {

// One count of OLE initialisations for the whole process; the process
// unload undoes the ones that no context cleaned up.
class CComAdapter {
public:
    int32_t count = 0;
    virtual ~CComAdapter() {
        while (count-- > 0) OleUninitialize();
    }
};

CComAdapter g_adapter;

bool IsObjectVt(const ValueCore& v) {
    switch (v.variant.vt) {
    case VT_DISPATCH: case VT_UNKNOWN: case 0x4000: case VT_DISPATCH | VT_BYREF: case VT_UNKNOWN | VT_BYREF: return true;
    default: return false;
    }
}

// Calls fn for every COM value of the current table: entries, and the cells
// of arrays that entries hold.
template <class Fn> void WalkComValues(ScriptContext* ctx, Fn fn) {
    VarEntry* tab = ctx->host.varTable;
    if (!tab) return;
    for (int i = 0; i < ctx->vars.count; ++i) {
        const ValueCore& v = tab[i].value;
        if (v.type & VT_Q_VARIANT) {
            fn(v);
        } else if ((v.type & VT_Q_ARRAY) && v.text) {
            ArrayBlockHeader* a = ArrayOf(&v);
            if (!a || a->dimCount < 1 || !a->cells) continue;
            for (uint32_t c = 0; c < a->cellCount; ++c)
                if (a->cells[c].type & VT_Q_VARIANT) fn(a->cells[c]);
        }
    }
}

uintptr_t ListIdentity(const ValueCore& v) {
    if (v.variant.vt & VT_BYREF && v.variant.vt != 0x4000) return v.variant.byref ? *static_cast<uintptr_t*>(v.variant.byref) : 0;
    return uintptr_t(v.variant.byref);
}

uintptr_t DispatchIdentity(const ValueCore& v) {
    if (v.variant.vt == 0x4000) return IsObjectValue(&v) ? ObjectIdentity(HandleOf(&v)) : 0;
    return ListIdentity(v);
}

}  // namespace

int InitializeOle(ScriptContext* ctx) {
    if (ctx->com.oleInitialized || ctx->com.hostCom) return 1;
    HRESULT hr = OleInitialize(nullptr);
    if (hr != S_OK && hr != S_FALSE) {
        SetError(ctx, MSG_COM_SYSTEM_INITIALIZATION_FAILURE);
        return 0;
    }
    ctx->com.oleInitialized = 1;
    ++g_adapter.count;
    return 1;
}

void ComContextCleanup(ScriptContext* ctx) {
    ClrContextCleanup(ctx);
    if (ctx->com.oleInitialized) {
        OleUninitialize();
        ctx->com.oleInitialized = 0;
        --g_adapter.count;
    }
}

int IsScriptEngineObject(ScriptContext* ctx) { return ctx->com.scriptEngineObject; }

int ComModalNotify(ScriptContext*, int) { return 0; }

// ObjectClose (variable): frees the variable's object; the variable keeps
// its integer field as a plain integer.
void BiObjectClose(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    resultants* a = ArgValue(pack, 1);
    if (a->variable == QEL_NO_VAR || !(a->type & VT_Q_VARIANT) || !(IsObjectValue(a) || IsObjectVt(*a))) {
        SetError(ctx, MSG_OLETERMINATE_NOT_VALID_OLE_OBJECT);
        return;
    }
    SetResultInt(result, 1);
    if (a->variable == QEL_CELL_VAR) {
        ValueCore* cell = static_cast<ValueCore*>(a->cell);
        if (!cell || IsBadReadPtr(cell, sizeof *cell)) return;
        ComValueFree(cell->type, cell);
        cell->type = VT_Q_INT;
        // The argument borrowed the cell's variant: it is gone now.
        a->type = VT_Q_INT;
        return;
    }
    WithVarFrame(ctx, a->frame == QEL_NO_FRAME ? ctx->vars.frameId : a->frame, [&] {
        if (a->variable >= ctx->vars.count) return;
        ValueCore& v = ctx->host.varTable[a->variable].value;
        ComValueFree(v.type, &v);
        v.type = VT_Q_INT;
    });
    a->type = VT_Q_INT;
}

int ComObjectCount(ScriptContext* ctx) {
    int n = 0;
    WalkComValues(ctx, [&](const ValueCore& v) {
        if (IsObjectVt(v)) ++n;
    });
    return n;
}

void ComObjectList(ScriptContext* ctx, int crlf, resultants* result) {
    int n = ComObjectCount(ctx);
    uint32_t off = VMalloc(ctx, uint32_t(14 * n + 1));
    if (!off) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        SetResultInt(result, 0);
        return;
    }
    char* out = HeapPtr(ctx, off);
    out[0] = 0;
    const char* sep = crlf == 1 ? "\r\n" : "\t";
    WalkComValues(ctx, [&](const ValueCore& v) {
        if (!IsObjectVt(v)) return;
        uintptr_t id = ListIdentity(v);
        if (!id) return;
        char num[16];
        IntToText(int32_t(id), num, 10);
        strcat(out, num);
        strcat(out, sep);
    });
    size_t len = strlen(out);
    if (len) out[len - strlen(sep)] = 0;
    result->text = off;
    result->type = VT_Q_TEXT;
}

int ComObjectRefCount(ScriptContext* ctx, int object) {
    if (!object) return 0;
    int n = 0;
    WalkComValues(ctx, [&](const ValueCore& v) {
        if (IsObjectVt(v) && int32_t(DispatchIdentity(v)) == object) ++n;
    });
    return n;
}

// The Windows functions of boxes and common dialogs, called by the
// procedural part only through these (the context is not used).
int DoMessageBoxA(ScriptContext*, HWND owner, const char* text, const char* title, UINT flags) {
    return MessageBoxA(owner, text, title, flags);
}

int DoMessageBoxW(ScriptContext*, HWND owner, const wchar_t* text, const wchar_t* title, UINT flags) {
    return MessageBoxW(owner, text, title, flags);
}

INT_PTR DoDialogBoxParamW(ScriptContext*, HINSTANCE module, const wchar_t* templ, HWND owner, DLGPROC proc,
                          LPARAM param) {
    return DialogBoxParamW(module, templ, owner, proc, param);
}

BOOL DoChooseColorA(ScriptContext*, CHOOSECOLORA* cc) { return ChooseColorA(cc); }
BOOL DoChooseFontA(ScriptContext*, CHOOSEFONTA* cf) { return ChooseFontA(cf); }
BOOL DoGetOpenFileNameA(ScriptContext*, OPENFILENAMEA* ofn) { return GetOpenFileNameA(ofn); }
BOOL DoGetOpenFileNameW(ScriptContext*, OPENFILENAMEW* ofn) { return GetOpenFileNameW(ofn); }
BOOL DoGetSaveFileNameA(ScriptContext*, OPENFILENAMEA* ofn) { return GetSaveFileNameA(ofn); }
BOOL DoGetSaveFileNameW(ScriptContext*, OPENFILENAMEW* ofn) { return GetSaveFileNameW(ofn); }
