// process_state.h: what the processor keeps per process, shared by all
// contexts: its module handle, the Windows version flags found by the first
// initialisation, and the busy counter of DoDaDllInit.
#pragma once
#include <windows.h>

extern HINSTANCE g_libraryModule;

struct WindowsFlags {
    int detected;
    int isWindows9x, isWin95, isWin95First, isWin98, isWinMe, is98OrMe;
    int isWindowsNt, isNt5, isNt5Minor, isNt6;
    int isNt6Minor[4];   // NT 6 with minor above 0, 1, 2, 3
    int newerShell;
    int dbcsEnabled;
    int isWow64;
    DWORD major, minor, build;
};
extern WindowsFlags g_win;

// The flags every Part reads by these names.
#define IsWindowsNt  (g_win.isWindowsNt)
#define IsWindows9x  (g_win.isWindows9x)
#define DbcsEnabled  (g_win.dbcsEnabled)
#define IsWow64      (g_win.isWow64)

void DetectWindowsVersion();

// The version text of this build.
#define QEL_VERSION_TEXT "QEL 1.0.0"
