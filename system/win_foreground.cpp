// win_foreground.cpp: foreground activation by the six configured methods
// (IntControl 61 for windows the script activates, 62 for the processor's
// own boxes and dialogs), the one-pass DUMMY dialog that gives the thread
// the right to set the foreground window, and ActivateWindow.
#include "system/win_foreground.h"

#include "engine/process_state.h"
#include "engine/pump.h"

namespace {

// One pass of the message loop in a window of our own: the DUMMY dialog
// runs modally, owned by the host's window, and ends on its first timer.
void RunDummyDialog(ScriptContext* ctx) {
    if (ctx->system.dummyOpen) return;  // never one DUMMY inside another
    ctx->system.dummyOpen = 1;
    DialogBoxParamA(ctx->host.libraryModule, "DUMMY", ctx->host.hostWindow, DummyDlgProc,
                    reinterpret_cast<LPARAM>(ctx));
    ctx->system.dummyOpen = 0;
}

void NotTopmostAgain(HWND w) {
    SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Windows 8 and later may leave the first call without effect.
    if (g_win.isNt6Minor[1]) SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

int MethodShowAndClick(ScriptContext* ctx, HWND w, bool topmost) {
    ShowWindow(w, SW_SHOW);
    RECT r = {};
    GetWindowRect(w, &r);
    SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (!topmost) SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    int answer = DoSwitchToThisWindow(w);
    if (IsWindowVisible(w) && IsWindowEnabled(w) && !IsIconic(w)) {
        // A click inside the window's lower-left corner counts as user
        // input for the foreground rules.
        POINT saved = {};
        GetCursorPos(&saved);
        SetCursorPos(r.left + 1, r.bottom - 1);
        mouse_event(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
        mouse_event(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
        Sleep(0);
        SetCursorPos(saved.x, saved.y);
    }
    if (!topmost) NotTopmostAgain(w);
    PumpMessages(ctx);
    return answer;
}

int MethodNoLockTimeout(HWND w) {
    DWORD old = 0;
    bool changed = false;
    if (SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &old, 0) && old != 0)
        changed = SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0) != 0;
    int answer = SetForegroundWindow(w) ? 1 : 0;
    if (changed) SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(uintptr_t(old)), 0);
    return answer;
}

int MethodAttachInput(ScriptContext* ctx, HWND w, bool dummy) {
    HWND foreground = GetForegroundWindow();
    if (dummy && foreground != w) RunDummyDialog(ctx);
    bool attached = false;
    DWORD other = 0, self = GetCurrentThreadId();
    if (foreground) {
        other = GetWindowThreadProcessId(foreground, nullptr);
        attached = other && other != self && AttachThreadInput(self, other, TRUE);
    }
    int answer = SetForegroundWindow(w) ? 1 : 0;
    if (attached) AttachThreadInput(self, other, FALSE);
    return answer;
}

}  // namespace

int DoSwitchToThisWindow(HWND window) {
    typedef void(WINAPI * SwitchFn)(HWND, BOOL);
    HMODULE user = GetModuleHandleA("USER32.DLL");
    auto fn = user ? reinterpret_cast<SwitchFn>(GetProcAddress(user, "SwitchToThisWindow")) : nullptr;
    if (!fn) return 0;
    fn(window, TRUE);
    return 1;
}

int WinToForegroundEx(ScriptContext* ctx, HWND window, int activate, int wide) {
    int method = activate ? ctx->settings.foregroundMethodActivate : ctx->settings.foregroundMethodDialog;
    if (method < 0 || !window) return 0;
    LONG ex = wide ? GetWindowLongW(window, GWL_EXSTYLE) : GetWindowLongA(window, GWL_EXSTYLE);
    bool topmost = (ex & WS_EX_TOPMOST) != 0;
    switch (method) {
    case 1: return MethodShowAndClick(ctx, window, topmost);
    case 2:
        ShowWindow(window, SW_MINIMIZE);
        return DoSwitchToThisWindow(window);
    case 3: return MethodNoLockTimeout(window);
    case 4: return MethodAttachInput(ctx, window, false);
    case 5: return MethodAttachInput(ctx, window, true);
    default: return SetForegroundWindow(window) ? 1 : 0;
    }
}

int WinToForeground(ScriptContext* ctx, HWND window, int activate) { return WinToForegroundEx(ctx, window, activate, 0); }
int WinToForegroundW(ScriptContext* ctx, HWND window, int activate) { return WinToForegroundEx(ctx, window, activate, 1); }

extern "C" INT_PTR CALLBACK DummyDlgProc(HWND dialog, UINT message, WPARAM, LPARAM lp) {
    // The context stays in the dialog's own window data: the dialog is owned
    // by the host's window, whose entry in the dialog map belongs to any box
    // that is running at the time.
    switch (message) {
    case WM_INITDIALOG: {
        auto* ctx = reinterpret_cast<ScriptContext*>(lp);
        SetWindowLongPtrA(dialog, DWLP_USER, lp);
        ctx->system.dummyTimer = int32_t(SetTimer(dialog, 4, 0, nullptr));
        if (ctx->settings.foregroundMethodDialog > 0) WinToForegroundEx(ctx, dialog, 0, 0);
        return TRUE;
    }
    case WM_TIMER: {
        auto* ctx = reinterpret_cast<ScriptContext*>(GetWindowLongPtrA(dialog, DWLP_USER));
        if (ctx && ctx->system.dummyTimer) {
            KillTimer(dialog, 4);
            ctx->system.dummyTimer = 0;
        }
        EndDialog(dialog, 1);
        return TRUE;
    }
    default: return FALSE;
    }
}

namespace {

// The first enabled, visible window of the disabled window's level whose
// chain of parents and owners holds the disabled window: its modal popup.
HWND ModalPopupOf(HWND disabled) {
    for (HWND w = GetWindow(disabled, GW_HWNDFIRST); w; w = GetWindow(w, GW_HWNDNEXT)) {
        if (!IsWindowEnabled(w) || !IsWindowVisible(w)) continue;
        int depth = 0;
        for (HWND up = GetParent(w); up && depth < 64; up = GetParent(up), ++depth)
            if (up == disabled) return w;
    }
    return nullptr;
}

}  // namespace

void ActivateWindow(ScriptContext* ctx, HWND window) {
    HWND target = nullptr;
    if (IsWindowEnabled(window)) {
        SetForegroundWindow(window);
        HWND top = GetTopWindow(window);
        if (top) SetFocus(top);
        WaitWithPump(ctx, 50);
        if (IsIconic(window)) {
            if (PostMessageA(window, WM_SYSCOMMAND, SC_RESTORE, 0) && ctx->settings.winCloseDelay > 0)
                WaitWithPump(ctx, uint32_t(ctx->settings.winCloseDelay));
            return;
        }
        target = window;
    } else {
        HWND popup = ModalPopupOf(window);
        if (popup) {
            SetForegroundWindow(popup);
            WaitWithPump(ctx, 25);
            HWND top = GetTopWindow(popup);
            if (top) SetForegroundWindow(top);
            WaitWithPump(ctx, 50);
            target = popup;
        }
    }
    if (target && ctx->settings.foregroundMethodActivate != 0) WinToForegroundEx(ctx, target, 1, 0);
}
