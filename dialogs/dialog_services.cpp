// dialog_services.cpp: window classes, the dialog-window map and small helpers.
#include "dialogs/dialog_services.h"
#include "engine/errors.h"
#include "engine/messages.h"

#include <string.h>

namespace {

struct DlgPair {
    HWND           owner;
    ScriptContext* ctx;
};
DlgPair g_pairs[100];

}  // namespace

// The Dialog engine's windows behave as plain windows until it is built.
extern "C" LRESULT CALLBACK MyDialogWndProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }
extern "C" LRESULT CALLBACK MyDialogWndProc2(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }
extern "C" LRESULT CALLBACK MyDialogWndProc3(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

void DlgPointTableClear() {
    for (auto& p : g_pairs) p = DlgPair{nullptr, nullptr};
}

ScriptContext* DlgPointLookup(HWND dialog, uintptr_t mode) {
    HWND owner = GetParent(dialog);
    if (mode == 1) return reinterpret_cast<ScriptContext*>(1);
    if (mode != 0 && mode != 2) {
        auto* ctx = reinterpret_cast<ScriptContext*>(mode);
        DlgPair* slot = nullptr;
        for (auto& p : g_pairs)
            if (p.owner == owner && p.ctx) { slot = &p; break; }
        if (!slot)
            for (auto& p : g_pairs)
                if (!p.ctx) { slot = &p; break; }
        if (slot) *slot = DlgPair{owner, ctx};
        return ctx;
    }
    for (auto& p : g_pairs)
        if (p.ctx && p.owner == owner) return p.ctx;
    if (mode == 0) MessageBoxA(GetFocus(), "DlgPointLookup Failure", "Internal Error", MB_SETFOREGROUND);
    return nullptr;
}

void DlgApplyButtonNames(ScriptContext* ctx, HWND dialog) {
    char ok[64], cancel[64];
    if (ctx->dialogs.buttonNamesSet) {
        lstrcpynA(ok, ctx->dialogs.buttonOk, sizeof ok);
        lstrcpynA(cancel, ctx->dialogs.buttonCancel, sizeof cancel);
        ctx->dialogs.buttonNamesSet = 0;
    } else {
        LoadMyString(ctx, ctx->host.libraryModule, 120, ok, sizeof ok);
        LoadMyString(ctx, ctx->host.libraryModule, 121, cancel, sizeof cancel);
    }
    if (ok[0] && GetDlgItem(dialog, IDOK)) SetDlgItemTextA(dialog, IDOK, ok);
    if (cancel[0] && GetDlgItem(dialog, IDCANCEL)) SetDlgItemTextA(dialog, IDCANCEL, cancel);
}

void CenterWindow(HWND window) {
    RECT r;
    if (!GetWindowRect(window, &r)) return;
    int w = r.right - r.left, h = r.bottom - r.top;
    int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
    SetWindowPos(window, nullptr, (sx - w) / 2, (sy - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR DoDialogBoxParamA(ScriptContext*, HINSTANCE module, const char* templ, HWND owner, DLGPROC proc,
                          LPARAM param) {
    return DialogBoxParamA(module, templ, owner, proc, param);
}

namespace {
// ---- Not built yet: boxes of the dialogs subsystem end here with 3046
// ---- until that subsystem is built.
int DialogsNotBuilt(ScriptContext* ctx) {
    SetError(ctx, 3046);
    return 0;
}
}  // namespace

int GrowVirtualBuffer(ScriptContext* ctx, int extra, int current, int elementSize, void** buffer) {
    size_t bytes = size_t(current + extra) * size_t(elementSize);
    void* fresh = VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
    if (!fresh) {
        if (*buffer) VirtualFree(*buffer, 0, MEM_RELEASE);
        *buffer = nullptr;
        SetError(ctx, 1588);
        return 0;
    }
    if (*buffer) {
        memcpy(fresh, *buffer, size_t(current) * size_t(elementSize));
        VirtualFree(*buffer, 0, MEM_RELEASE);
    }
    *buffer = fresh;
    return 1;
}

int MessageBoxCapped(ScriptContext* ctx, HWND, const char*, const char*, UINT) { return DialogsNotBuilt(ctx); }
int MessageBoxCappedW(ScriptContext* ctx, HWND, const wchar_t*, const wchar_t*, UINT) { return DialogsNotBuilt(ctx); }
int DoDllAbout(ScriptContext* ctx, HWND, int, const char*, const char*, const char*, const char*) {
    return DialogsNotBuilt(ctx);
}
