// win_find.h: window identification. A WindowSpec (an empty text for the
// host's main window, a WindowId "#WIN$ID#" and 8 hex digits, or a title
// pattern) becomes a window handle here, for every built-in that names a
// window. Also the two-pass window lists and the exported enumeration
// callbacks that the processor hands to Windows.
#pragma once
#include "engine/context.h"

#define WIN_TITLE_MAX 2049   // titles are read with at most this many characters
#define WIN_ID_LEN    16

// The work record of one enumeration (ctx->system.winSearch points to it
// while the enumeration runs, so that the exported callbacks, which get the
// context, find it). Each pass makes its own, so a script callback that
// searches during a pumped wait never disturbs an outer search.
struct WinSearch {
    const void* pattern;     // char or wchar_t text
    int         wide;
    HWND        found;
    // Two-pass lists.
    int         kind;        // WinListKind
    int         pass;        // 0 count, 1 fill
    uint32_t    length;      // counted in pass 0 (characters)
    uint32_t    used;
    void*       out;
    int         multiple, hidden, form;
    DWORD       processId;
    int         flags;
    int         stop;
    // WinCloseNot and the child-class request.
    void*       extra;
};

enum WinListKind {
    WLIST_TITLES,        // WinItemize, WinItemChild
    WLIST_TITLE_ID,      // WinItemNameId
    WLIST_ITEMIZE,       // WinItemizeEx
    WLIST_PROCESS,       // WinItemProcId
};

bool WinTitleMatch(char* title, const char* pattern);
bool WinTitleMatchW(wchar_t* title, const wchar_t* pattern);
template <class C> bool WinTitleMatchT(C* title, const C* pattern);

int  WinIdFormat(HWND w, char* out, int capacity);
int  WinIdFormatW(HWND w, wchar_t* out, int capacity);
int  WinIdIs(const char* text);
int  WinIdIsW(const wchar_t* text);
HWND WinIdDecode(const char* text);
HWND WinIdDecodeW(const wchar_t* text);
template <class C> int WinIdIsT(const C* text);
template <class C> HWND WinIdDecodeT(const C* text);
template <class C> int WinIdFormatT(HWND w, C* out, int capacity);

// The host's main window: the parent of the window the host handed over,
// or that window itself.
HWND HostMainWindow(ScriptContext* ctx);

// Top-level search with retries (WinFindRetries for WinFind); 0 when none.
HWND WinFindEx(ScriptContext* ctx, const char* spec, int retries);
HWND WinFindExW(ScriptContext* ctx, const wchar_t* spec, int retries);
HWND WinFind(ScriptContext* ctx, const char* spec);
HWND WinFindW(ScriptContext* ctx, const wchar_t* spec);
template <class C> HWND WinFindExT(ScriptContext* ctx, const C* spec, int retries);
template <class C> HWND WinFindT(ScriptContext* ctx, const C* spec) {
    return WinFindExT(ctx, spec, ctx->settings.winFindRetries);
}
// One pass, without the cancel test.
template <class C> HWND WinFindOnceT(ScriptContext* ctx, const C* spec) { return WinFindExT(ctx, spec, 0); }
// The first child of the parent (all levels) whose title matches; 0 when none.
template <class C> HWND WinChildFindT(ScriptContext* ctx, HWND parent, const C* pattern);

// Two-pass list over top-level windows (parent 0) or the children of a
// parent; the result is a text of the work's character type.
template <class C> void WinListBuild(ScriptContext* ctx, resultants* result, WinSearch& work, HWND parent);

// Enumeration with the work record made current for the callbacks.
void WinEnumRun(ScriptContext* ctx, WinSearch& work, WNDENUMPROC proc, HWND parent);

extern "C" {
BOOL CALLBACK WinEnumFuncx(HWND w, LPARAM context);
BOOL CALLBACK WinEnumDaChild(HWND w, LPARAM context);
BOOL CALLBACK WinEnumItem(HWND w, LPARAM context);
BOOL CALLBACK WinEnumItemAndId(HWND w, LPARAM context);
BOOL CALLBACK WinEnumFromProcId(HWND w, LPARAM context);
BOOL CALLBACK WinEnumXXXIcon(HWND w, LPARAM context);
BOOL CALLBACK WinEnumChildClasses(HWND w, LPARAM context);
}

// IntControl 25: the "0 0 0" answer for three class names of a window's
// children (1 hidden, 2 visible); answers 0 when the window is missing.
int WinChildClassStates(ScriptContext* ctx, HWND parent, const char* classes[3], char out[6]);
// IntControl 84: the desktops of the process's window station (empty name)
// or the WindowIds of the windows of a desktop, TAB-delimited; an empty
// text when a step fails.
int WinDesktopList(ScriptContext* ctx, const char* desktop, resultants* result);
