// dllservices.cpp: the DLLServices call frame and its services.
#include "extend/dllservices.h"
#include "engine/call_stack.h"
#include "engine/context.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/numtext.h"
#include "engine/values.h"
#include "engine/variables.h"
#include "files/file_table.h"

#include <string.h>

namespace {

// Copies at most size - 1 characters and terminates; nothing for size 0.
void CopyOut(char* dst, const char* src, int32_t size) {
    if (!dst || size <= 0) return;
    lstrcpynA(dst, src ? src : "", size);
}

int32_t HostTexts(ScriptContext* ctx, const char* s1, const char* s2) {
    const int each = 4100;
    if (!ctx->host.hostTexts) ctx->host.hostTexts = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 2 * each);
    char* p = ctx->host.hostTexts ? static_cast<char*>(GlobalLock(ctx->host.hostTexts)) : nullptr;
    if (!p) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    lstrcpynA(p, s1 ? s1 : "", each);
    lstrcpynA(p + each, s2 ? s2 : "", each);
    GlobalUnlock(ctx->host.hostTexts);
    return 1;
}

// The structure stack as text (data form, lines joined by LF) in a new
// movable block that the caller frees; 0 when the stack is empty or the
// listing cannot be made.
int32_t StackListing(ScriptContext* ctx) {
    resultants list;
    ClearValue(&list);
    int frames = CallStackList(ctx, &list, 0, 0);
    HGLOBAL block = nullptr;
    if (frames > 0 && (list.type & VT_Q_TEXT) && list.text) {
        const char* text = HeapPtr(ctx, list.text);
        SIZE_T n = strlen(text) + 1;
        block = GlobalAlloc(GMEM_MOVEABLE, n);
        char* p = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
        if (p) {
            memcpy(p, text, n);
            GlobalUnlock(block);
        } else if (block) {
            GlobalFree(block);
            block = nullptr;
        }
    }
    ReleaseValue(ctx, &list, 0, VK_VALUE);
    return int32_t(uintptr_t(block));
}

int32_t Service(ScriptContext* ctx, int svc, char* s1, char* s2, int32_t n, intptr_t data, int& errorBack) {
    switch (svc) {
    case 0: return HostTexts(ctx, s1, s2);
    case 2: return VarValueText(ctx, s1, s2, n);
    case 3: {
        int32_t prev = ctx->host.hostHooks;
        ctx->host.hostHooks = uint8_t(n);
        return prev;
    }
    case 4: return ctx->run.lastRunError;
    case 5: return ctx->run.lastRunResult;
    case 6: return ctx->run.lineStart;
    case 7:
        ctx->run.cancelRequest = 1;
        ctx->run.cancelNotice = 1;
        ctx->run.showCancelMessage = n ? 1 : 0;
        return 1;
    case 13: errorBack = n & 0xFFFF; return 1;
    case 14: return ctx->settings.terminationFlags;
    case 22: return int32_t(int8_t(ctx->settings.itemDelimiter));
    case 23: {
        int32_t prev = ctx->settings.quietMode;
        if (n == 0 || n == 1) ctx->settings.quietMode = n;
        if (s1 && s1[0]) lstrcpynA(ctx->settings.quietLogFile, s1, MAX_PATH);
        return prev;
    }
    case 25:
        CopyOut(s1, ctx->err.lastBoxTitle, n);
        CopyOut(s2, ctx->err.lastBoxText, n);
        return (ctx->err.lastBoxTitle[0] || ctx->err.lastBoxText[0]) ? 1 : 0;
    case 29:
        if (n == 1) return ctx->vars.count;
        if (n == 2) {
            uint32_t i = uint32_t(data) & 0xFFFF;
            // Only addresses inside the table are handed out.
            if (i >= ctx->vars.capacity || !ctx->host.varTable) return 0;
            return int32_t(uintptr_t(&ctx->host.varTable[i]));
        }
        return 0;
    case 31: return 1;
    case 37: return ctx->run.cancelRequest;
    case 39: {
        int32_t prev = ctx->run.includeOptions;
        if (n >= 0 && n <= 3) ctx->run.includeOptions = n;
        return prev;
    }
    case 40:
        if (s1) lstrcpynA(ctx->udf.scriptFile, s1, sizeof ctx->udf.scriptFile);
        return 1;
    case 41: return data ? int32_t(uintptr_t(ctx->heap.base + uint32_t(data))) : 0;
    case 42: return int32_t(HeapDupText(ctx, s1 ? s1 : ""));
    case 47:
        ErrorInfoAppend(ctx, s1);
        return 1;
    case 48: return int32_t(uintptr_t(ctx->host.hostWindow));
    case 51:
        if (n) {
            if (ctx->extend.owner) return 0;
            ctx->extend.owner = uintptr_t(data);
            return 1;
        }
        if (ctx->extend.owner != uintptr_t(data)) return 0;
        ctx->extend.owner = 0;
        return 1;
    case 52: return StackListing(ctx);
    case 53:
        for (const FileHandleSlot& f : ctx->files)
            if (f.handle && int32_t(uintptr_t(f.handle)) == n) return n;
        return 0;
    default:
        // Services that come with their subsystems change nothing yet.
        return 1;
    }
}

}  // namespace

extern "C" int32_t __cdecl DLLServices(HGLOBAL context, int32_t service, char* s1, char* s2, int32_t n,
                                       intptr_t data) {
    if (!context) return 0;
    auto* ctx = static_cast<ScriptContext*>(GlobalLock(context));
    if (!ctx) return 0;
    VarEntry* savedTable = ctx->host.varTable;
    VarEntry* table = ctx->vars.tableHandle ? static_cast<VarEntry*>(GlobalLock(ctx->vars.tableHandle)) : nullptr;
    if (!table) {
        GlobalUnlock(context);
        return 0;
    }
    ctx->host.varTable = table;
    ctx->heap.base = ctx->heap.commitBase;
    uint16_t savedError = ctx->err.error;
    ctx->err.error = 0;
    int svc = service & 0xFFFF;
    int errorBack = -1;
    int32_t answer = svc > 54 ? 0 : Service(ctx, svc, s1, s2, n, data, errorBack);
    if (HasError(ctx)) answer = 0;
    ctx->err.error = errorBack >= 0 ? uint16_t(errorBack) : savedError;
    GlobalUnlock(ctx->vars.tableHandle);
    ctx->host.varTable = savedTable;
    GlobalUnlock(context);
    return answer;
}
