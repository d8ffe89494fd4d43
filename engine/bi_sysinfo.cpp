// bi_sysinfo.cpp: the built-ins that report facts about Windows and the
// display, or end the user's logon: DosVersion, WinVersion, WinMetrics,
// WinConfig, IconArrange and EndSession.
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/process_state.h"
#include "engine/pump.h"
#include "system/system_services.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace {

// The version record, asked afresh.
bool VersionInfo(OSVERSIONINFOA* v) {
    memset(v, 0, sizeof *v);
    v->dwOSVersionInfoSize = sizeof *v;
    return GetVersionExA(v) != 0;
}

// Levels 6 to 9 read the extended record; without it the answer is the empty text.
void WinVersionEx(ScriptContext* ctx, resultants* result, int level) {
    OSVERSIONINFOEXA v;
    memset(&v, 0, sizeof v);
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&v))) {
        SetResultText(ctx, result, "");
        return;
    }
    switch (level) {
    case 6: SetResultInt(result, v.wServicePackMajor); break;
    case 7: SetResultInt(result, v.wServicePackMinor); break;
    case 8: SetResultInt(result, v.wSuiteMask); break;
    default: SetResultInt(result, v.wProductType); break;
    }
}

int DisplayColours() {
    HDC dc = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
    if (!dc) return 0;
    int colours = GetDeviceCaps(dc, NUMCOLORS);
    if (colours > 16 || colours == -1) {
        int bits = GetDeviceCaps(dc, BITSPIXEL);
        int planes = GetDeviceCaps(dc, PLANES);
        if (bits >= 31) colours = 2147483647;
        else colours = int(int64_t(planes) << bits > 2147483647 ? 2147483647 : int64_t(planes) << bits);
    }
    DeleteDC(dc);
    return colours;
}

}  // namespace

// DosVersion(which): the major version, or the minor one for 0.
void BiDosVersion(BUILTIN_ARGS) {
    (void)ctx, (void)id, (void)count, (void)wide;
    SetResultInt(result, int32_t(ArgInt(pack, 1) != 0 ? g_win.major : g_win.minor));
}

// WinVersion(level), from the version record asked afresh.
void BiWinVersion(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    int level = ArgInt(pack, 1);
    if (level < 0 || level > 10) {
        SetError(ctx, MSG_WINVERSION_INVALID_LEVEL);
        return;
    }
    if (level >= 6 && level <= 9) {
        WinVersionEx(ctx, result, level);
        return;
    }
    OSVERSIONINFOA v;
    bool got = VersionInfo(&v);
    switch (level) {
    case 0: SetResultInt(result, int32_t(v.dwMinorVersion)); break;
    case 1: SetResultInt(result, int32_t(v.dwMajorVersion)); break;
    case 2:
        SetResultInt(result, int32_t(v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? v.dwBuildNumber & 0xFFFF
                                                                                  : v.dwBuildNumber));
        break;
    case 3: {
        const char* sp = got ? v.szCSDVersion : "";
        while (*sp == ' ') ++sp;
        SetResultText(ctx, result, sp);
        break;
    }
    case 4: SetResultInt(result, WinPlatformCode()); break;
    case 5: {
        char text[48];
        snprintf(text, sizeof text, "%d-%d-%d", int(v.dwPlatformId), int(v.dwMajorVersion), int(v.dwMinorVersion));
        SetResultText(ctx, result, text);
        break;
    }
    default: SetResultInt(result, IsWow64 ? 2 : 1); break;
    }
}

// WinMetrics(code): a system metric, or one of the processor's own codes
// from -7 to -1 and 70.
void BiWinMetrics(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    int code = ArgInt(pack, 1);
    switch (code) {
    case -7: SetResultInt(result, IsWow64 ? 2 : 0); return;
    case -6: SetResultFloat(result, LOWORD(GetDialogBaseUnits()) * 0.25); return;
    case -5: SetResultFloat(result, HIWORD(GetDialogBaseUnits()) * 0.125); return;
    case -4: SetResultInt(result, WinPlatformCode()); return;
    case -3: SetResultInt(result, 1); return;
    case -2: SetResultInt(result, 2); return;
    case -1: SetResultInt(result, DisplayColours()); return;
    case 70: {
        BOOL on = FALSE;
        if (!SystemParametersInfoA(SPI_GETSHOWSOUNDS, 0, &on, 0)) on = FALSE;
        SetResultInt(result, on ? 1 : 0);
        return;
    }
    default: break;
    }
    if (code < -7) {
        SetError(ctx, MSG_WINMETRICS_INVALID_CODE);
        return;
    }
    SetResultInt(result, GetSystemMetrics(code & 0xFFFF));
}

void BiWinConfig(BUILTIN_ARGS) {
    (void)ctx, (void)id, (void)count, (void)pack, (void)wide;
    SetResultInt(result, 45);
}

// IconArrange(): arranges the minimised windows of the desktop.
void BiIconArrange(BUILTIN_ARGS) {
    (void)ctx, (void)id, (void)count, (void)pack, (void)wide;
    ArrangeIconicWindows(GetDesktopWindow());
    SetResultInt(result, 0);
}

// EndSession(): logs the user off. When Windows agrees, the script ends
// after this line, without the "terminated by user request" box.
void BiEndSession(BUILTIN_ARGS) {
    (void)id, (void)count, (void)pack, (void)wide;
    BOOL ok = ExitWindowsEx(EWX_LOGOFF,
                            SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_MAINTENANCE);
    SetResultInt(result, ok ? 1 : 0);
    if (ok) {
        ctx->run.cancelRequest = 1;
        ctx->run.cancelNotice = 1;
        ctx->run.showCancelMessage = 0;
    }
}
