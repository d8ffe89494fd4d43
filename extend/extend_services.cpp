// extend_services.cpp: the call path of host functions and hooks, the
// answer routine, and the clean-up entries of the extender subsystem.
#include "extend/extend_services.h"
#include "com/com_services.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "engine/values.h"
#include "extend/dllservices.h"
#include "engine/array_store.h"
#include "engine/variables.h"

#include <string.h>
#include <wchar.h>

namespace {

// ---- Not built yet: calls into extender DLLs end here with 3046 until the
// ---- extender subsystem is built.
int ExtendNotBuilt(ScriptContext* ctx) {
    SetError(ctx, MSG_FUNCTION_NOT_DEFINED);
    return 0;
}

void FillServices(ScriptContext* ctx, ExtenderServices& s, resultants* result) {
    memset(&s, 0, sizeof s);
    s.ctx = ctx;
    s.result = result;
    s.version = 1010;
    s.size = 68;
    s.dllServices = reinterpret_cast<void*>(&DLLServices);
    s.contextHandle = ctx->host.contextHandle;
    s.runAsToken = ctx->extend.runAsToken;
    s.hostWindow = ctx->host.hostWindow;
}

void SetExtenderErrorText(ScriptContext* ctx, const char* text) {
    lstrcpynA(ctx->extend.errorText, text ? text : "", sizeof ctx->extend.errorText);
    lstrcpynA(ctx->extend.errorTextCopy, text ? text : "", sizeof ctx->extend.errorTextCopy);
}

void ClearLink(resultants* r) {
    r->cell = nullptr;
    r->variable = QEL_NO_VAR;
    r->frame = QEL_NO_FRAME;
}

// Turns a negative entry result into the error word.
int ReportNegative(ScriptContext* ctx, int r) {
    SetError(ctx, MSG_CMD_EXTENDER_OUT_OF_MEMORY_TO_SAVE);
    ctx->err.secondaryError = 999;
    if (r == -1) SetError(ctx, MSG_CMD_EXTENDER_MINOR_ERROR_OCCURRED);
    else if (r == -2) SetError(ctx, MSG_CMD_EXTENDER_MODERATE_ERROR_OCCURRED);
    else if (r == -3 || r < -7) SetError(ctx, MSG_CMD_EXTENDER_SEVERE_ERROR_OCCURRED);
    char head[10];
    lstrcpynA(head, ctx->extend.errorText, sizeof head);
    char* colon = strchr(head, ':');
    if (colon) *colon = 0;
    int n = TextToInt(head);
    if (n) ctx->err.secondaryError = n;
    switch (r) {
    case -4: SetError(ctx, MSG_CMD_EXTENDER_OUT_OF_MEMORY_TO_SAVE); return 0;
    case -5: SetError(ctx, CTRL_CANCEL); return 0;
    case -6: SetError(ctx, CTRL_HOST_STOP); return 0;
    case -7: SetError(ctx, MSG_CMD_EXTENDER_ERROR_CREATING_ARRAY); return 0;
    default: return 0;  // the per-line driver reports it
    }
}

}  // namespace

int ExtenderCall(ScriptContext* ctx, int id, resultants* result, const char* s1, const char* s2, const char* s3,
                 const char* s4, const char* s5, ExtenderArg* records, int count) {
    ExtenderServices svc;
    FillServices(ctx, svc, result);
    if (id >= 10000 && id <= 10750) return ExtendNotBuilt(ctx);
    if (!(id < 0 || (id >= 1000 && id <= 1998))) return 1;
    HostCallbackFn cb = ctx->host.hostCallback;
    if (!cb) return 1;
    int code = id < 0 ? id : id - 1000;
    ExtenderArg last;
    memset(&last, 0, sizeof last);
    ExtenderArg texts[16];
    if (!records) {
        memset(texts, 0, sizeof texts);
        const char* s[5] = {s1, s2, s3, s4, s5};
        for (int i = 0; i < 5; ++i) {
            texts[i].flags = VT_Q_TEXT;
            texts[i].text = const_cast<char*>(s[i] ? s[i] : "");
        }
        records = texts;
        count = 5;
    }
    int r = cb(ctx->host.hostWindow, ctx->host.hostModule, EXTENDER_TAG, code, reinterpret_cast<void*>(&ZolvarAnswer),
               &svc, nullptr, records, count, &last);
    if (r >= 0) return 1;
    return ReportNegative(ctx, r);
}

extern "C" int __stdcall ZolvarAnswer(int rc, int, ExtenderServices* services, ExtenderArg* value) {
    if (!services || !services->ctx || !value) return -4;
    ScriptContext* ctx = services->ctx;
    resultants* R = services->result;
    uint32_t f = value->flags;
    if ((f & VT_Q_VARIANT) && (f & VT_Q_OBJECT)) return -4;
    if (f & (VT_Q_VARIANT | VT_Q_ARRAY | VT_Q_WIDE | VT_Q_FLOAT | VT_Q_INT)) {
        if (rc < 0) {
            char msg[256];
            LoadMyString(ctx, ctx->host.libraryModule, MSG_EXTENDER_ERROR_UNDEFINED_ERROR_OCCURRED, msg, sizeof msg);
            SetExtenderErrorText(ctx, msg);
            return rc;
        }
        if (!R) return -4;
        if (f & VT_Q_VARIANT) {
            ErrorWordKeeper keep(ctx, ErrorKeep::Always);
            SetError(ctx, 0);
            ComVariantCopy(ctx, VT_Q_VARIANT, reinterpret_cast<ValueCore*>(value), R);
            bool failed = HasError(ctx);
            keep.Restore();
            if (failed) return -4;
            R->type = VT_Q_VARIANT;
        } else if (f & VT_Q_ARRAY) {
            R->text = uint32_t(uintptr_t(value->text));
            R->type = VT_Q_ARRAY;
        } else if (f & VT_Q_WIDE) {
            uint32_t off = HeapDupWide(ctx, static_cast<const wchar_t*>(value->text));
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
        uint32_t off = HeapDupText(ctx, static_cast<const char*>(value->text));
        if (!off) return -4;
        R->text = off;
        R->type = VT_Q_TEXT;
    } else if (f & 0x1000) {
        uint32_t off = HeapDupWide(ctx, reinterpret_cast<const wchar_t*>(uintptr_t(value->ival)));
        if (!off) return -4;
        R->wide = off;
        R->type = VT_Q_WIDE;
    } else {
        return -4;
    }
    ClearLink(R);
    return rc;
}

void ExtenderShutdownNotify(ScriptContext*) {
    // No extender can be loaded before the extender subsystem exists.
}

void ExtenderUnloadAll(ScriptContext* ctx) {
    for (ExtenderSlot& s : ctx->extend.extenders) {
        if (s.module) FreeLibrary(s.module);
        s = ExtenderSlot{};
    }
    ctx->extend.extenderCount = 0;
}

void DllCallbackFreeAll(ScriptContext* ctx) {
    memset(ctx->extend.callbackTable, 0, sizeof ctx->extend.callbackTable);
    ctx->extend.callbackCount = 0;
    ctx->extend.callbacksRunning = 0;
}

int DllStructFreeAll(ScriptContext* ctx) {
    int freed = 0;
    for (DllStructSlot& s : ctx->extend.dllStructs) {
        if (s.block) {
            GlobalUnlock(s.block);
            GlobalFree(s.block);
            ++freed;
        }
        s = DllStructSlot{};
    }
    ctx->extend.dllStructCount = 0;
    return freed;
}

void DllLoadFreeAll(ScriptContext* ctx) {
    for (HMODULE& m : ctx->extend.dllLoaded) {
        if (m) {
            FreeLibrary(m);
            m = nullptr;
            --ctx->extend.dllLoadCount;
        }
    }
    ctx->extend.dllLoadCount = 0;
}

int DllStructUsesBuffer(ScriptContext* ctx, int handle) {
    for (const DllStructSlot& s : ctx->extend.dllStructs)
        if (s.block && s.buffer == handle) return 1;
    return 0;
}

ValueCore* ArrayElementFromText(ScriptContext* ctx, const char* name, const char* subscripts) {
    int i = FindVarIndex(ctx, name);
    if (i == NO_VAR_INDEX || !subscripts) return nullptr;
    ValueCore& v = ctx->host.varTable[i].value;
    if (!(v.type & VT_Q_ARRAY) || !v.text) return nullptr;
    ArrayBlockHeader* a = ArrayOf(&v);
    uint32_t index = 0;
    int n = 0;
    const char* p = subscripts;
    for (;;) {
        char num[24];
        int k = 0;
        while (*p == ' ') ++p;
        while (*p >= '0' && *p <= '9') {
            if (k >= 20) return nullptr;
            num[k++] = *p++;
        }
        while (*p == ' ') ++p;
        if (k == 0 || (*p && *p != ',') || n >= a->dimCount) return nullptr;
        num[k] = 0;
        uint32_t s = uint32_t(TextToInt(num));
        if (k > 10 || s >= a->dims[n]) return nullptr;
        index = index * a->dims[n] + s;
        ++n;
        if (!*p) break;
        ++p;
    }
    if (n != a->dimCount || index >= a->cellCount) return nullptr;
    return &a->cells[index];
}
