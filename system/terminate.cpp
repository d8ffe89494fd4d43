// terminate.cpp: ending another program (TerminateApp) and telling whether
// a program runs or waiting until it has ended (AppExist, AppWaitClose).
// Windows are found by a WindowSpec, processes by ProcessFind; each is asked
// once per try.
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/process_state.h"
#include "engine/pump.h"
#include "system/privileges.h"
#include "system/terminate.h"
#include "system/process_lookup.h"
#include "system/win_find.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

namespace {

const uint16_t kExitControl = 9000;  // ends the running script as Exit does

std::wstring WideOf(ScriptContext* ctx, const char* s) {
    int n = MultiByteToWideChar(ctx->settings.codePage, 0, s, -1, nullptr, 0);
    std::wstring w(n > 0 ? size_t(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(ctx->settings.codePage, 0, s, -1, &w[0], n);
    w.resize(wcslen(w.c_str()));
    return w;
}

int EndProcess(ScriptContext* ctx, DWORD pid) {
    PrivilegeSaved saved;
    if (IsWindowsNt) PrivilegeEnable(ctx, "SeDebugPrivilege", &saved);
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (IsWindowsNt) PrivilegeRestore(&saved);
    if (!h) return 0;
    int ok = TerminateProcess(h, 0) ? 1 : 0;
    CloseHandle(h);
    return ok;
}

int TerminateAppRun(ScriptContext* ctx, const std::wstring& name, const char* ansiName, bool wide, int type,
                    int flags) {
    HWND w = nullptr;
    if (type != 3) {
        // One look, without the retries of the window search.
        w = wide ? WinFindOnceT<wchar_t>(ctx, name.c_str()) : WinFindOnceT<char>(ctx, ansiName);
        if (!w || !IsWindow(w)) {
            SetError(ctx, MSG_INTCONTROL_WINDOW_NOT_FOUND);
            return 0;
        }
    }
    if (type > 3 || type < 0) {
        SetError(ctx, MSG_TERMINATEAPP_INVALID_NAME_TYPE);
        return 0;
    }
    if (type == 0 && w == HostMainWindow(ctx)) {
        SetError(ctx, kExitControl);
        return 1;
    }
    if (type == 0 || type == 1) {
        // Sent and waited for, as a plain send would, except that a window
        // that no longer takes messages does not hang the script.
        DWORD_PTR answer;
        UINT msg = type == 0 ? WM_SYSCOMMAND : WM_USER + 24;
        WPARAM wp = type == 0 ? 0x0540 : 0;
        SendMessageTimeoutA(w, msg, wp, 0, SMTO_ABORTIFHUNG, 0xFFFFFFFF, &answer);
        PumpMessages(ctx);
        WaitWithPump(ctx, 500);
        if (ctx->run.cancelRequest) return 0;
        return IsWindow(w) ? 0 : 1;
    }
    DWORD pid = 0;
    if (type == 2) {
        GetWindowThreadProcessId(w, &pid);
    } else {
        int found = wide ? ProcessFindW(ctx, name.c_str(), flags == 1) : ProcessFind(ctx, ansiName, flags == 1, 0);
        if (found <= 0) return 0;
        pid = DWORD(found);
    }
    if (!pid) return 0;
    return EndProcess(ctx, pid);
}

// The shared routine of AppExist (mode 0) and AppWaitClose (mode 1).
int AppPresence(ScriptContext* ctx, const char* name, int flags, int retries, int mode) {
    flags &= 0xFF;
    int session = flags & 1;
    int byId = (flags & 2) ? 1 : 0;
    int tries = (byId || retries < 0) ? 1 : retries + 1;
    int last = 0;
    for (int i = 0; i < tries; ++i) {
        last = ProcessFind(ctx, name, session, byId);
        if (last < 0) return 0;
        if (last == 0) {
            WaitWithPump(ctx, 500);
            if (ctx->run.cancelRequest) return 0;
        }
    }
    if (last == 0) return 0;
    if (mode == 0) return 1;
    // Polls until the program has gone; a cancel request ends it with 0.
    for (;;) {
        PumpMessages(ctx);
        if (ctx->run.cancelRequest) return 0;
        WaitWithPump(ctx, 500);
        if (ctx->run.cancelRequest) return 0;
        int r = ProcessFind(ctx, name, session, byId);
        if (r < 0) return 0;
        if (r == 0) return 1;
    }
}

}  // namespace

int TerminateAppByName(ScriptContext* ctx, const char* name, int type, int flags) {
    if (!name) name = "";
    std::wstring wide = WideOf(ctx, name);
    return TerminateAppRun(ctx, wide, name, IsWindowsNt != 0, type, flags);
}

void BiTerminateApp(BUILTIN_ARGS) {
    int type = ArgInt(pack, 2), flags = ArgInt(pack, 3);
    int r;
    if (wide) {
        const wchar_t* n = ArgWide(ctx, pack, 1);
        r = TerminateAppRun(ctx, n ? n : L"", nullptr, true, type, flags);
    } else {
        const char* n = ArgText(ctx, pack, 1);
        if (!n) n = "";
        r = TerminateAppRun(ctx, WideOf(ctx, n), n, false, type, flags);
    }
    if (ctx->err.error && ctx->err.error != kExitControl) return;
    SetResultInt(result, r);
}

void BiAppExist(BUILTIN_ARGS) {
    const char* n = ArgText(ctx, pack, 1);
    SetResultInt(result, AppPresence(ctx, n ? n : "", OptInt(pack, count, 2, 0), OptInt(pack, count, 3, 7), 0));
}

void BiAppWaitClose(BUILTIN_ARGS) {
    const char* n = ArgText(ctx, pack, 1);
    SetResultInt(result, AppPresence(ctx, n ? n : "", OptInt(pack, count, 2, 0), OptInt(pack, count, 3, 7), 1));
}
