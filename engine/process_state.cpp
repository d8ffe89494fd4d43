// process_state.cpp: process-wide flags.
#include "engine/process_state.h"

// Fills one process-wide set of Windows flags from the reported version, a system metric and a
// run-time look-up in KERNEL32. The first call does the work and later calls return at once; until
// then the flags read as zero.
HINSTANCE g_libraryModule = nullptr;
WindowsFlags g_win = {};

void DetectWindowsVersion() {
    if (g_win.detected) return;
    g_win.detected = 1;
    OSVERSIONINFOA vi = {};
    vi.dwOSVersionInfoSize = sizeof vi;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExA(&vi);
#pragma GCC diagnostic pop
    g_win.major = vi.dwMajorVersion;
    g_win.minor = vi.dwMinorVersion;
    // On Windows 9x the high word repeats the major and minor version, so only the low word is the
    // build.
    g_win.build = vi.dwBuildNumber & 0xFFFF;
    if (vi.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        g_win.isWindowsNt = 1;
        g_win.isNt5 = vi.dwMajorVersion >= 5;
        g_win.isNt5Minor = vi.dwMajorVersion == 5 && vi.dwMinorVersion > 0;
        g_win.isNt6 = vi.dwMajorVersion >= 6;
        // Minor version 2 sets the first two slots and leaves the other two zero.
        if (vi.dwMajorVersion == 6)
            for (int i = 0; i < 4; ++i) g_win.isNt6Minor[i] = vi.dwMinorVersion > DWORD(i);
        g_win.newerShell = vi.dwMajorVersion >= 4;
    } else if (vi.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        g_win.isWindows9x = 1;
        g_win.newerShell = 1;
        g_win.isWin95 = vi.dwMinorVersion == 0;
        g_win.isWin95First = g_win.isWin95 && g_win.build <= 1000;
        g_win.isWin98 = vi.dwMinorVersion == 10;
        g_win.isWinMe = vi.dwMinorVersion == 90;
        g_win.is98OrMe = g_win.isWin98 || g_win.isWinMe;
    }
    g_win.dbcsEnabled = GetSystemMetrics(SM_DBCSENABLED) != 0;
    typedef BOOL(WINAPI * Wow64Fn)(HANDLE, PBOOL);
    // Looked up by name because older systems lack this function, and a direct import would keep
    // the module from loading there.
    auto fn = reinterpret_cast<Wow64Fn>(GetProcAddress(GetModuleHandleA("KERNEL32.DLL"), "IsWow64Process"));
    BOOL wow = FALSE;
    if (fn && fn(GetCurrentProcess(), &wow)) g_win.isWow64 = wow ? 1 : 0;
}
