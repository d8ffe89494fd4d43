// dialog_services.cpp: window classes, button captions, the capped message box of Message and Terminate, and small helpers.
#include "dialogs/dialog_services.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/numtext.h"

#include <string.h>

// The legacy Dialog engine windows behave as plain windows until it is built.
extern "C" LRESULT CALLBACK MyDialogWndProc2(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

void DlgApplyButtonNames(ScriptContext* ctx, HWND dialog) {
    // The names of one ButtonNames call serve the next box only; an empty
    // name leaves that button its usual caption.
    const char* names[2] = {ctx->dialogs.buttonOk, ctx->dialogs.buttonCancel};
    const int ids[2] = {IDOK, IDCANCEL};
    const int defaults[2] = {120, 121};
    for (int i = 0; i < 2; ++i) {
        char caption[40];
        if (ctx->dialogs.buttonNamesSet && names[i][0])
            lstrcpynA(caption, names[i], sizeof caption);
        else
            LoadMyString(ctx, ctx->host.libraryModule, defaults[i], caption, sizeof caption);
        if (GetDlgItem(dialog, ids[i])) SetDlgItemTextA(dialog, ids[i], caption);
    }
    ctx->dialogs.buttonNamesSet = 0;
}

void CenterWindow(HWND window) {
    RECT r;
    if (!GetWindowRect(window, &r)) return;
    int w = r.right - r.left, h = r.bottom - r.top;
    int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
    SetWindowPos(window, nullptr, (sx - w) / 2, (sy - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR DoDialogBoxParamA(ScriptContext* ctx, HINSTANCE module, const char* templ, HWND owner, DLGPROC proc,
                          LPARAM param) {
    // The box finds its context under its owner while it is shown, and
    // the entry goes when it ends. The system owns a box by the top-level
    // window of the owner it is given.
    HWND top = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    DlgPointScope scope = DlgPointEnter(top, ctx);
    INT_PTR answer = DialogBoxParamA(module, templ, owner, proc, param);
    DlgPointLeave(scope);
    return answer;
}

int GrowVirtualBuffer(ScriptContext* ctx, int extra, int current, int elementSize, void** buffer) {
    size_t bytes = size_t(current + extra) * size_t(elementSize);
    void* fresh = VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
    if (!fresh) {
        if (*buffer) VirtualFree(*buffer, 0, MEM_RELEASE);
        *buffer = nullptr;
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    if (*buffer) {
        memcpy(fresh, *buffer, size_t(current) * size_t(elementSize));
        VirtualFree(*buffer, 0, MEM_RELEASE);
    }
    *buffer = fresh;
    return 1;
}

namespace {

// A message box shows at most this many characters of its text.
constexpr size_t kBoxTextMax = 20000;

// The copy of a box text that a box shows: cut, with "..." when it was
// longer. A double-byte character or a surrogate pair is never split.
HGLOBAL CappedCopy(ScriptContext* ctx, const char* text) {
    size_t len = strlen(text);
    size_t keep = len < kBoxTextMax ? len : kBoxTextMax;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, keep + 5);
    char* p = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
    if (!p) {
        if (block) GlobalFree(block);
        return nullptr;
    }
    xstrcpy(ctx, p, text, int(keep + 1));
    if (len > kBoxTextMax) lstrcatA(p, "...");
    GlobalUnlock(block);
    return block;
}

HGLOBAL CappedCopyW(const wchar_t* text) {
    size_t len = wcslen(text);
    size_t keep = len < kBoxTextMax ? len : kBoxTextMax;
    if (keep < len && keep > 0 && IS_HIGH_SURROGATE(text[keep - 1])) --keep;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (keep + 5) * sizeof(wchar_t));
    wchar_t* p = block ? static_cast<wchar_t*>(GlobalLock(block)) : nullptr;
    if (!p) {
        if (block) GlobalFree(block);
        return nullptr;
    }
    memcpy(p, text, keep * sizeof(wchar_t));
    p[keep] = 0;
    if (keep < len) lstrcatW(p, L"...");
    GlobalUnlock(block);
    return block;
}

}  // namespace

int MessageBoxCapped(ScriptContext* ctx, HWND owner, const char* text, const char* caption, UINT flags) {
    HGLOBAL block = CappedCopy(ctx, text ? text : "");
    if (!block) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return IDCANCEL;
    }
    // These boxes are what their built-ins exist to show: they appear in
    // quiet mode too (the host or a person answers them).
    const char* shown = static_cast<const char*>(GlobalLock(block));
    int answer = MessageBoxA(owner, shown, caption ? caption : "", flags);
    GlobalUnlock(block);
    GlobalFree(block);
    return answer;
}

int MessageBoxCappedW(ScriptContext* ctx, HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags) {
    HGLOBAL block = CappedCopyW(text ? text : L"");
    if (!block) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return IDCANCEL;
    }
    if (!caption) caption = L"";
    const wchar_t* w = static_cast<const wchar_t*>(GlobalLock(block));
    int answer = MessageBoxW(owner, w, caption, flags);
    GlobalUnlock(block);
    GlobalFree(block);
    return answer;
}
