// bi_sysinfo.cpp: the built-ins that report facts about Windows and the
// display, or end the user's logon: DosVersion, WinVersion, WinMetrics,
// WinConfig, IconArrange, EndSession, DllHwnd and DllHinst.
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/process_state.h"
#include "engine/pump.h"
#include "system/system_services.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace {

// ---- Finding a top-level window by a window name: the host's main window
// ---- for an empty name, a WindowId ("#WIN$ID#" and 8 hex digits), or a
// ---- title pattern: "Note" begins a title, "Note~" is the whole title,
// ---- "~pad" occurs in it, "~pad~" ends it. Case matters.

size_t Len(const char* s) { return strlen(s); }
size_t Len(const wchar_t* s) { return wcslen(s); }
int Compare(const char* a, const char* b) { return lstrcmpA(a, b); }
int Compare(const wchar_t* a, const wchar_t* b) { return lstrcmpW(a, b); }
const char* Find(const char* s, const char* t) { return strstr(s, t); }
const wchar_t* Find(const wchar_t* s, const wchar_t* t) { return wcsstr(s, t); }
const char* Next(const char* p) { return CharNextA(p); }
const wchar_t* Next(const wchar_t* p) { return p + 1; }
// The last character of a text, double-byte aware.
const char* Last(const char* s, size_t n) { return CharPrevA(s, s + n); }
const wchar_t* Last(const wchar_t* s, size_t n) { return s + n - 1; }

template <typename C>
bool TitleMatches(C* title, const C* pattern) {
    size_t n = Len(pattern);
    C text[TEXTBUF];
    if (n >= 2 && pattern[0] == C('~')) {
        size_t m = n - 1;
        bool endsWith = *Last(pattern, n) == C('~');
        if (endsWith) --m;
        if (m == 0 || m >= TEXTBUF) return false;
        memcpy(text, pattern + 1, m * sizeof(C));
        text[m] = 0;
        size_t titleLen = Len(title);
        for (const C* at = Find(title, text); at; at = Find(Next(at), text)) {
            if (!endsWith || size_t(at - title) + m == titleLen) return true;
            if (!*at) break;
        }
        return false;
    }
    bool exact = n >= 2 && *Last(pattern, n) == C('~');
    size_t m = exact ? n - 1 : n;
    if (m >= TEXTBUF) return false;
    memcpy(text, pattern, m * sizeof(C));
    text[m] = 0;
    size_t titleLen = Len(title);
    if (titleLen < m) return false;
    if (!exact) title[m] = 0;
    return Compare(title, text) == 0;
}

template <typename C>
struct FindWork {
    const C* pattern;
    HWND     found;
};

int TitleOf(HWND w, char* out, int size) { return GetWindowTextA(w, out, size); }
int TitleOf(HWND w, wchar_t* out, int size) { return GetWindowTextW(w, out, size); }
bool IsOldAp(const char* t) { return strcmp(t, "WinOldAp") == 0; }
bool IsOldAp(const wchar_t* t) { return wcscmp(t, L"WinOldAp") == 0; }

template <typename C>
BOOL CALLBACK FindTopLevel(HWND w, LPARAM param) {
    auto* work = reinterpret_cast<FindWork<C>*>(param);
    C title[TEXTBUF];
    title[0] = 0;
    TitleOf(w, title, TEXTBUF - 1);
    if (!title[0] || IsOldAp(title)) return TRUE;
    if (!TitleMatches(title, work->pattern)) return TRUE;
    work->found = w;
    return FALSE;
}

int HexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <typename C>
bool IsWindowId(const C* spec) {
    static const char prefix[] = "#WIN$ID#";
    if (Len(spec) != 16) return false;
    for (int i = 0; i < 8; ++i)
        if (spec[i] != C(prefix[i])) return false;
    return true;
}

template <typename C>
HWND DecodeWindowId(const C* spec) {
    uint32_t h = 0;
    for (int i = 8; i < 16; ++i) {
        int d = spec[i] < 128 ? HexDigit(int(spec[i])) : -1;
        if (d < 0) return nullptr;
        h = h << 4 | uint32_t(d);
    }
    HWND w = reinterpret_cast<HWND>(uintptr_t(h));
    return IsWindow(w) ? w : nullptr;
}

template <typename C>
HWND WinFindT(ScriptContext* ctx, const C* spec) {
    if (!spec || !spec[0]) {
        HWND parent = GetParent(ctx->host.hostWindow);
        return parent ? parent : ctx->host.hostWindow;
    }
    if (IsWindowId(spec)) return DecodeWindowId(spec);
    int passes = ctx->settings.winFindRetries < 0 ? 1 : ctx->settings.winFindRetries + 1;
    for (int pass = 0; pass < passes; ++pass) {
        if (pass > 0) WaitWithPump(ctx, 1000);
        FindWork<C> work{spec, nullptr};
        EnumWindows(FindTopLevel<C>, reinterpret_cast<LPARAM>(&work));
        if (work.found) return work.found;
        if (ctx->run.cancelRequest) return nullptr;
    }
    return nullptr;
}

HWND WindowOfArgument(ScriptContext* ctx, ArgumentPack* pack) {
    if (IsWindowsNt) {
        const wchar_t* spec = ArgWide(ctx, pack, 1);
        return WinFindT<wchar_t>(ctx, spec ? spec : L"");
    }
    const char* spec = ArgText(ctx, pack, 1);
    return WinFindT<char>(ctx, spec ? spec : "");
}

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

// DllHwnd(window name): the window's handle, 0 when there is none.
void BiDllHwnd(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    SetResultInt(result, int32_t(uintptr_t(WindowOfArgument(ctx, pack))));
}

// DllHinst(window name): the module instance that the window belongs to.
void BiDllHinst(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    HWND w = WindowOfArgument(ctx, pack);
    SetResultInt(result, w ? int32_t(GetWindowLongA(w, GWL_HINSTANCE)) : 0);
}
