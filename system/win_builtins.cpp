// win_builtins.cpp: the window built-ins: state, title, program, showing,
// hiding, minimising, maximising, closing (also of every window but the
// named ones), window lists, messages sent to a window, the always-on-top
// state, waiting for input idleness and the desktop wallpaper.
#include "system/win_builtins.h"

#include <tlhelp32.h>
#include <stdio.h>

#include "engine/errors.h"
#include "engine/evaluator.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/numtext.h"
#include "engine/process_state.h"
#include "engine/pump.h"
#include "system/process_lookup.h"
#include "system/win_find.h"
#include "system/win_foreground.h"
#include "system/win_text.h"

// Posts the command instead of sending it, so the caller does not block while the target handles
// it and the window may still be in its old state on return. The pause of winCloseDelay follows
// only a successful post, and a delay of zero or less means none.
void WinPostCommand(ScriptContext* ctx, HWND window, WPARAM command) {
    if (PostMessageA(window, WM_SYSCOMMAND, command, 0) && ctx->settings.winCloseDelay > 0)
        WaitWithPump(ctx, uint32_t(ctx->settings.winCloseDelay));
}

// ---- The program of a window ----

namespace {

// The program file of a process id, from the one process lookup.
bool ProcessExeFile(ScriptContext* ctx, DWORD pid, wchar_t* out, int capacity) {
    return ProcessProgramName(ctx, pid, out, capacity) != 0;
}

// The program's base name, without folder and extension, as the process
// list of the system's performance data names it.
void BaseNameOnly(wchar_t* path) {
    wchar_t* start = path;
    // After this loop start stands behind the last separator, colon included, so "C:app.exe" also
    // loses its drive.
    for (wchar_t* p = path; *p; ++p)
        if (*p == L'\\' || *p == L'/' || *p == L':') start = p + 1;
    // The search for the dot begins at the base name, so a dot in a folder name does not count,
    // and only the last one cuts: "C:\v1.2\my.app.exe" becomes "my.app". A name whose only dot
    // comes first becomes empty.
    wchar_t* dot = nullptr;
    for (wchar_t* p = start; *p; ++p)
        if (*p == L'.') dot = p;
    if (dot) *dot = 0;
    // Source and target overlap in the same buffer, so this must be memmove and not memcpy. The
    // added 1 carries the terminating null along.
    if (start != path) memmove(path, start, (wcslen(start) + 1) * sizeof(wchar_t));
}

// Returns the length of the name, or 0 on failure. Once capacity is known to be positive, out is
// made an empty string before anything can fail, so callers may read it after a 0.
int ExeNameWide(ScriptContext* ctx, HWND window, wchar_t* out, int capacity) {
    if (capacity <= 0) return 0;
    out[0] = 0;
    if (!IsWindow(window)) {
        RecordApiError(ctx, ERROR_INVALID_WINDOW_HANDLE, "IsWindow", 0);
        return 0;
    }
    // The host's own main window takes a short cut: the answer is the full path of the running
    // module, with folder and extension kept, while the names of other programs are reduced
    // further down.
    if (window == HostMainWindow(ctx)) return int(GetModuleFileNameW(nullptr, out, DWORD(capacity)));
    DWORD pid = 0;
    if (!GetWindowThreadProcessId(window, &pid) || !pid) {
        RecordApiError(ctx, GetLastError(), "GetWindowThreadProcessId", 0);
        return 0;
    }
    wchar_t exe[MAX_PATH];
    if (!ProcessExeFile(ctx, pid, exe, MAX_PATH)) return 0;
    if (IsWindows9x) {
        // The Windows 95 family names the program by its path; a DOS box
        // runs in the system's own KERNEL32.
        const wchar_t* base = exe;
        for (const wchar_t* p = exe; *p; ++p)
            if (*p == L'\\') base = p + 1;
        if (lstrcmpiW(base, L"KERNEL32.DLL") == 0) lstrcpynW(exe, L"(16-bit application)", MAX_PATH);
    } else {
        BaseNameOnly(exe);
        // This test relies on BaseNameOnly having run, as it compares without the extension:
        // "ntvdm.exe" has become "ntvdm" by now.
        if (lstrcmpiW(exe, L"ntvdm") == 0) lstrcpynW(exe, L"(16-bit application)", MAX_PATH);
    }
    // The copy is cut to capacity - 1 characters and terminated, and the length is counted from
    // out, so it matches what the caller really received.
    lstrcpynW(out, exe, capacity);
    return int(wcslen(out));
}

}  // namespace

int WinExeNameGetW(ScriptContext* ctx, HWND window, wchar_t* out, int capacity) {
    return ExeNameWide(ctx, window, out, capacity);
}

// The name in the ANSI code page, made from the wide one. It returns the length without the
// terminator, or 0 with an empty out on failure. A buffer too small for the converted name counts
// as failure here, whereas the wide version cuts the name.
int WinExeNameGet(ScriptContext* ctx, HWND window, char* out, int capacity) {
    if (capacity <= 0) return 0;
    out[0] = 0;
    wchar_t wide[MAX_PATH + 1];
    if (!ExeNameWide(ctx, window, wide, MAX_PATH + 1)) return 0;
    // With -1 as the source length the terminator is converted and counted too, hence n - 1 below:
    // "calc" gives n = 5 and the answer 4.
    int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, out, capacity, nullptr, nullptr);
    if (n <= 0) {
        out[0] = 0;
        return 0;
    }
    return n - 1;
}

// ---- Console and DOS windows ----

namespace {

// Two independent tests, of which one is enough: the file name of the module that owns the window,
// then the window's class name. If the module cannot be read, the class alone decides.
template <class C> int IsDosWindow(HWND w) {
    HINSTANCE inst = reinterpret_cast<HINSTANCE>(uintptr_t(GetWindowLongA(w, GWL_HINSTANCE)));
    char module[MAX_PATH] = "";
    if (inst && GetModuleFileNameA(inst, module, MAX_PATH)) {
        const char* base = module;
        for (const char* p = module; *p; ++p)
            if (*p == '\\' || *p == '/') base = p + 1;
        if (TextIsNoCase(base, "winoa386.mod") || TextIsNoCase(base, "winoldap.mod")) return 1;
    }
    C cls[256];
    cls[0] = 0;
    WinApi<C>::Class(w, cls, 256);
    return TextIsNoCase(cls, "ConsoleWindowClass") || TextIsNoCase(cls, "tty") || TextIsNoCase(cls, "woa");
}

}  // namespace

// A null window means that spec is looked up with WinFind. The quiet flag only suppresses the
// error word; the answer for a window that is not found is 0 either way, the same as for one that
// is not a DOS window.
int WinIsDos(ScriptContext* ctx, const char* spec, HWND window, int quiet) {
    if (!window) window = WinFind(ctx, spec ? spec : "");
    if (!window || !IsWindow(window)) {
        if (!quiet) SetError(ctx, MSG_WINISDOS_WINDOW_NOT_FOUND_OR_BAD_WINDOW);
        return 0;
    }
    return IsDosWindow<char>(window);
}

// ---- Messages, top-most state, idleness ----

LRESULT DoSendMessageA(HWND window, UINT message, WPARAM wp, const char* text) {
    // Passes a copy of the text in a global memory block as the message's LPARAM; null text is
    // sent as an empty string. SendMessageA returns only after the message was handled, so the
    // block can be freed at once, but a receiver must not keep the pointer. A 0 may be the
    // receiver's reply or a failed allocation.
    if (!text) text = "";
    size_t n = strlen(text) + 1;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, n);
    char* copy = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
    if (!copy) {
        if (block) GlobalFree(block);
        return 0;
    }
    memcpy(copy, text, n);
    LRESULT r = SendMessageA(window, message, wp, reinterpret_cast<LPARAM>(copy));
    GlobalUnlock(block);
    GlobalFree(block);
    return r;
}

LRESULT DoSendMessageW(HWND window, UINT message, WPARAM wp, const wchar_t* text) {
    if (!text) text = L"";
    // The size is in bytes, not characters: "ab" takes (2 + 1) * 2 = 6.
    size_t n = (wcslen(text) + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, n);
    wchar_t* copy = block ? static_cast<wchar_t*>(GlobalLock(block)) : nullptr;
    if (!copy) {
        if (block) GlobalFree(block);
        return 0;
    }
    memcpy(copy, text, n);
    LRESULT r = SendMessageW(window, message, wp, reinterpret_cast<LPARAM>(copy));
    GlobalUnlock(block);
    GlobalFree(block);
    return r;
}

// Mode -1 asks for the state, 1 sets it and 0 clears it; other modes do nothing and answer 0. For
// -1 the answer is the state itself, for 1 and 0 it is whether the call succeeded. The flags keep
// position, size and activation unchanged.
int WinOnTopSet(HWND window, int mode) {
    const UINT flags = SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE;
    switch (mode) {
    case -1: return (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) ? 1 : 0;
    case 1: return SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, flags) ? 1 : 0;
    case 0: {
        BOOL ok = SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, flags);
        // Where this flag is set the call is made twice, and the answer is that of the second
        // call.
        if (g_win.isNt6Minor[1]) ok = SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, flags);
        return ok ? 1 : 0;
    }
    default: return 0;
    }
}

// Answers 1 when the window's process is waiting for input, 0 on time-out, on cancel or when the
// process cannot be opened. For an invalid window pid stays 0, so no process is opened.
int WinWaitIdle(ScriptContext* ctx, HWND window, int32_t ms) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // Waiting also needs SYNCHRONIZE where the wait includes the process
    // handle itself (Wine).
    HANDLE process = pid ? OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid) : nullptr;
    if (!process) return 0;
    // In steps, dispatching messages between them, so that a long time-out
    // still ends on a cancel request; a negative time-out looks once.
    uint32_t left = ms > 0 ? uint32_t(ms) : 0;
    int answer = 0;
    for (;;) {
        // Steps are at most 100 ms: a time-out of 250 waits 100, 100 and 50. With left at 0 the
        // step is 0, which makes the single look.
        DWORD step = left < 100 ? left : 100;
        DWORD r = WaitForInputIdle(process, step);
        if (r == 0) {
            answer = 1;
            break;
        }
        // Results other than a time-out end the loop with 0, for instance a failure because the
        // process has no message queue. Testing left <= step before the subtraction keeps the
        // unsigned left from wrapping below zero.
        if (r != WAIT_TIMEOUT || left <= step) break;
        left -= step;
        // Time spent dispatching messages is not taken off left, so the whole wait can last longer
        // than ms.
        PumpMessages(ctx);
        if (ctx->run.cancelRequest) break;
    }
    CloseHandle(process);
    return answer;
}

// ---- WinCloseNot ----

namespace {

// Shared between BiWinCloseNot and its enumeration callback through WinSearch.extra. It lives on
// the stack of BiWinCloseNot, so it is valid only while that call runs.
struct CloseNotWork {
    char* start;     // the argument text, right after "("
    int   failed;
};

// Reads the argument list from its start: does any argument name this
// window? Leaves the token after the last argument read.
template <class C> bool NamedByArguments(ScriptContext* ctx, CloseNotWork* cw, HWND w, const C* title) {
    // Going back to the start evaluates the whole list anew for each window considered, so side
    // effects of an argument expression are repeated as well.
    ctx->token.readPos = cw->start;
    for (;;) {
        get_token(ctx);
        if (HasError(ctx)) return false;
        resultants v;
        ClearValue(&v);
        ProcessSubExpression(ctx, &v, 0, 0, nullptr);
        if (HasError(ctx)) {
            ReleaseValue(ctx, &v, 0, VK_VALUE);
            return false;
        }
        // The token behind the expression tells whether the list goes on or ends; anything but a
        // comma or a closing parenthesis is the syntax error below.
        bool comma = ctx->token.kind == TK_KEYWORD && ctx->token.id == KW_COMMA;
        bool close = ctx->token.kind == TK_KEYWORD && ctx->token.id == KW_RPAREN;
        bool named = false;
        if (sizeof(C) == 2 ? !ValueToTextW(ctx, &v) : !ValueToText(ctx, &v)) {
            if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
        } else if (!comma && !close) {
            // A null w marks the pass that only reads the list: arguments are still evaluated,
            // converted and checked, but none is compared, and title may then be null.
            SetError(ctx, MSG_WINCLOSENOT_FUNCTION_SYNTAX_ERROR);
        } else if (w) {
            static const C empty[1] = {0};
            // Both branches compile for either character type; the size test picks the one whose
            // pointer type already fits, so the cast changes nothing in the branch that is used.
            const C* spec = sizeof(C) == 2 ? reinterpret_cast<const C*>(HeapPtrW(ctx, v.wide))
                                           : reinterpret_cast<const C*>(HeapPtr(ctx, v.text));
            if (!spec) spec = empty;
            if (WinIdIsT(spec)) {
                // A WindowId is compared by handle and never as title text, so it names exactly
                // one window even if several share a title.
                named = WinIdDecodeT(spec) == w;
            } else {
                // The matcher gets a copy, so title stays intact for the next argument. The copy
                // takes the full TEXTBUF characters, so a caller that passes a window must supply
                // a title buffer of that size.
                C copy[TEXTBUF];
                memcpy(copy, title, sizeof copy);
                named = WinTitleMatchT(copy, spec);
            }
        }
        // Released ahead of the three exits below, so that none of them leaks the value.
        ReleaseValue(ctx, &v, 0, VK_VALUE);
        if (HasError(ctx)) return false;
        // An early return leaves the reading position in the middle of the list, which is why
        // BiWinCloseNot has to walk it once more at the end.
        if (named) return true;
        if (close) return false;
    }
}

// Called for each enumerated window; TRUE goes on to the next one and FALSE stops the enumeration.
template <class C> BOOL CloseConsider(HWND w, LPARAM context) {
    auto* ctx = reinterpret_cast<ScriptContext*>(context);
    auto* work = ctx ? static_cast<WinSearch*>(ctx->system.winSearch) : nullptr;
    if (!work || !work->extra) return FALSE;
    auto* cw = static_cast<CloseNotWork*>(work->extra);
    C title[TEXTBUF];
    title[0] = 0;
    WinApi<C>::Title(w, title, TEXTBUF);
    // Windows without a title, those titled "WinOldAp" and invisible ones are passed over before
    // the arguments are evaluated, so they are never closed here.
    if (!title[0] || TextIs(title, "WinOldAp") || !IsWindowVisible(w)) return TRUE;
    bool named = NamedByArguments<C>(ctx, cw, w, title);
    // This check must come before named is used: NamedByArguments also returns false on an error,
    // and the window would otherwise be closed as one that no argument names.
    if (HasError(ctx)) {
        cw->failed = 1;
        return FALSE;
    }
    // The host's main window is spared even when no argument names it.
    if (!named && w != HostMainWindow(ctx)) WinPostCommand(ctx, w, SC_CLOSE);
    return TRUE;
}

BOOL CALLBACK CloseConsiderW(HWND w, LPARAM context) { return CloseConsider<wchar_t>(w, context); }

}  // namespace

extern "C" BOOL CALLBACK WinEnumClose(HWND w, LPARAM context) { return CloseConsider<char>(w, context); }

void BiWinCloseNot(BUILTIN_ARGS) {
    (void)id, (void)count, (void)pack;
    // The reading position must be saved before a token of the argument list is read, since every
    // later pass starts from it.
    CloseNotWork cw{ctx->token.readPos, 0};
    WinSearch work = {};
    work.extra = &cw;
    work.wide = wide;
    WinEnumRun(ctx, work, wide ? CloseConsiderW : WinEnumClose, nullptr);
    if (HasError(ctx)) return;
    // Once more over the list, to move past it.
    if (wide)
        NamedByArguments<wchar_t>(ctx, &cw, nullptr, nullptr);
    else
        NamedByArguments<char>(ctx, &cw, nullptr, nullptr);
    // Because of the pass above, a faulty argument list is reported even if the enumeration
    // considered no window at all.
    if (HasError(ctx)) return;
    SetResultInt(result, 1);
}

// ---- The other built-ins ----

namespace {

// A null window gives an empty string as the result and no error; WinGetActiveB, BiFindWindow and
// BiMsgTextGet rely on that when there is no window.
template <class C> void TitleResult(ScriptContext* ctx, resultants* result, HWND w) {
    C title[TEXTBUF];
    title[0] = 0;
    if (w) WinApi<C>::Title(w, title, TEXTBUF);
    WinResult(ctx, result, title);
}

template <class C> void WinNameB(WIN_ARGS) {
    (void)id, (void)count, (void)pack;
    TitleResult<C>(ctx, result, HostMainWindow(ctx));
}

template <class C> void WinGetActiveB(WIN_ARGS) {
    (void)id, (void)count, (void)pack;
    TitleResult<C>(ctx, result, GetForegroundWindow());
}

// The window of argument j by WinFind, or the error of the built-in.
template <class C> HWND Found(ScriptContext* ctx, ArgumentPack* pack, int j, int missing) {
    HWND w = WinFindT(ctx, WinArg<C>(ctx, pack, j));
    if (!w) SetError(ctx, missing);
    return w;
}

template <class C> void WinStateB(WIN_ARGS) {
    (void)id, (void)count;
    HWND w = WinFindT(ctx, WinArg<C>(ctx, pack, 1));
    // Unlike most of its neighbours, this one raises no error of its own when nothing is found and
    // leaves the result as it was.
    if (!w) return;
    // The order decides: a hidden window answers -1 even if it is maximised or minimised. Then
    // come 3 for maximised, 1 for minimised and 2 for normal.
    int state = !IsWindowVisible(w) ? -1 : IsZoomed(w) ? 3 : IsIconic(w) ? 1 : 2;
    SetResultInt(result, state);
}

template <class C> void WinActivateB(WIN_ARGS) {
    (void)id, (void)count;
    HWND w = Found<C>(ctx, pack, 1, 1045);
    if (!w) return;
    ActivateWindow(ctx, w);
    SetResultInt(result, 1);
}

template <class C> void WinActivChildB(WIN_ARGS) {
    (void)id, (void)count;
    HWND parent = Found<C>(ctx, pack, 1, 1045);
    if (!parent) return;
    HWND child = WinChildFindT(ctx, parent, WinArg<C>(ctx, pack, 2));
    if (!child) {
        SetError(ctx, MSG_ACTIVATECHILD_CHILD_WINDOWS_DOES_NOT_EXIST);
        return;
    }
    // A disabled child is left alone: no error is set, the result is not touched and the parent is
    // not activated either.
    if (!IsWindowEnabled(child)) return;
    ActivateWindow(ctx, parent);
    SendMessageA(child, WM_CHILDACTIVATE, 0, 0);
    HWND up = GetParent(child);
    // The restore message goes to the child's parent, because in an MDI program the client window
    // restores its children; the child is then told of its activation again.
    if (up) SendMessageA(up, WM_MDIRESTORE, reinterpret_cast<WPARAM>(child), 0);
    SendMessageA(child, WM_CHILDACTIVATE, 0, 0);
    SetResultInt(result, 1);
}

// WinClose, WinHide, WinIconize, WinZoom and WinShow.
template <class C> void WinShowFamilyB(WIN_ARGS) {
    (void)count;
    int missing = id == KW_WINCLOSE ? 1039 : id == KW_WINHIDE ? 1040 : id == KW_WINICONIZE ? 1041
                : id == KW_WINZOOM ? 1042 : 1043;
    HWND w = Found<C>(ctx, pack, 1, missing);
    if (!w) return;
    // Other windows mostly get posted commands, while the host's own window is changed directly
    // with ShowWindow. WinClose on the host does nothing and still answers 1.
    bool host = w == HostMainWindow(ctx);
    switch (id) {
    case KW_WINCLOSE:
        if (!host) WinPostCommand(ctx, w, SC_CLOSE);
        break;
    case KW_WINHIDE: ShowWindow(w, SW_HIDE); break;
    case KW_WINICONIZE:
        // If the window is already minimised nothing is posted, so the pause in WinPostCommand is
        // skipped too. WinZoom does the same for a maximised window.
        if (IsIconic(w)) break;
        if (host) ShowWindow(w, SW_SHOWMINNOACTIVE);
        else WinPostCommand(ctx, w, SC_MINIMIZE);
        break;
    case KW_WINZOOM:
        if (IsZoomed(w)) break;
        if (host) ShowWindow(w, SW_SHOWMAXIMIZED);
        else WinPostCommand(ctx, w, SC_MAXIMIZE);
        break;
    default:
        // The WinShow case. A hidden window is made visible; one that is already visible is
        // restored, so a minimised or maximised window returns to its normal size.
        if (host) ShowWindow(w, SW_SHOWNOACTIVATE);
        else if (!IsWindowVisible(w)) ShowWindow(w, SW_SHOW);
        else WinPostCommand(ctx, w, SC_RESTORE);
        break;
    }
    // The 1 says that the window was found, not that it obeyed: the posted commands may still be
    // pending or be ignored.
    SetResultInt(result, 1);
}

template <class C> void WinTitleB(WIN_ARGS) {
    (void)id, (void)count;
    HWND w = Found<C>(ctx, pack, 1, 1121);
    if (!w) return;
    const C* title = WinArg<C>(ctx, pack, 2);
    C cut[TEXTBUF];
    size_t n = WinApi<C>::Len(title);
    // Longer titles are cut, not rejected. WIN_TITLE_MAX must stay below TEXTBUF, as the
    // terminator is written at cut[n].
    if (n > WIN_TITLE_MAX) n = WIN_TITLE_MAX;
    memcpy(cut, title, n * sizeof(C));
    cut[n] = 0;
    WinApi<C>::SetTitle(w, cut);
    SetResultInt(result, 1);
}

// Only declared here, since the two versions call different functions and need their own
// specialisations. Both turn a name that cannot be read into an empty result.
template <class C> void WinExeNameB(WIN_ARGS);
template <> void WinExeNameB<char>(WIN_ARGS) {
    (void)id, (void)count;
    HWND w = Found<char>(ctx, pack, 1, 1172);
    if (!w) return;
    char name[MAX_PATH + 1];
    if (!WinExeNameGet(ctx, w, name, sizeof name)) name[0] = 0;
    SetResultText(ctx, result, name);
}
template <> void WinExeNameB<wchar_t>(WIN_ARGS) {
    (void)id, (void)count;
    HWND w = Found<wchar_t>(ctx, pack, 1, 1172);
    if (!w) return;
    wchar_t name[MAX_PATH + 1];
    if (!WinExeNameGetW(ctx, w, name, MAX_PATH + 1)) name[0] = 0;
    SetResultWide(ctx, result, name);
}

template <class C> void WinIsDosB(WIN_ARGS) {
    (void)id, (void)count;
    HWND w = WinFindT(ctx, WinArg<C>(ctx, pack, 1));
    if (!w || !IsWindow(w)) {
        SetError(ctx, MSG_WINISDOS_WINDOW_NOT_FOUND_OR_BAD_WINDOW);
        return;
    }
    SetResultInt(result, IsDosWindow<C>(w));
}

template <class C> void WinItemizeB(WIN_ARGS) {
    (void)id, (void)count, (void)pack;
    WinSearch work = {};
    work.kind = id == KW_WINITEMNAMEID ? WLIST_TITLE_ID : WLIST_TITLES;
    WinListBuild<C>(ctx, result, work, nullptr);
}

template <class C> void WinItemChildB(WIN_ARGS) {
    (void)id, (void)count;
    HWND parent = Found<C>(ctx, pack, 1, 1334);
    if (!parent) return;
    WinSearch work = {};
    work.kind = WLIST_TITLES;
    WinListBuild<C>(ctx, result, work, parent);
}

template <class C> void WinItemizeExB(WIN_ARGS) {
    (void)id;
    int multiple = ArgInt(pack, 2), hidden = ArgInt(pack, 3);
    // Only values above 1 are rejected, for this flag and the next. Negative values count as off,
    // because the search takes exactly 1 as on.
    if (multiple > 1) {
        SetError(ctx, MSG_WINITEMIZEEX_INVALID_MULTIPLE_FLAG);
        return;
    }
    if (hidden > 1) {
        SetError(ctx, MSG_WINITEMIZEEX_INVALID_HIDDEN_FLAG);
        return;
    }
    WinSearch work = {};
    work.kind = WLIST_ITEMIZE;
    work.pattern = WinArg<C>(ctx, pack, 1);
    work.multiple = multiple == 1;
    work.hidden = hidden == 1;
    work.form = OptInt(pack, count, 4, 0);
    // An unknown form is not an error here; it falls back to 0, the same as leaving out the fourth
    // argument.
    if (work.form != 1 && work.form != 2) work.form = 0;
    WinListBuild<C>(ctx, result, work, nullptr);
}

template <class C> void WinItemProcIdB(WIN_ARGS) {
    (void)id, (void)count;
    int32_t pid = ArgInt(pack, 1), flags = ArgInt(pack, 2), form = ArgInt(pack, 3);
    // Only 0 and 1 are refused. Negative numbers pass and become large unsigned ids: -5 is
    // searched as 4294967291.
    if (pid == 0 || pid == 1) {
        SetError(ctx, MSG_WINITEMPROCID_INVALID_PROCESS_ID);
        return;
    }
    if (flags > 15) {
        SetError(ctx, MSG_WINITEMPROCID_INVALID_FLAGS);
        return;
    }
    if (form > 2) {
        SetError(ctx, MSG_WINITEMPROCID_INVALID_RETURN_TYPE);
        return;
    }
    WinSearch work = {};
    work.kind = WLIST_PROCESS;
    work.processId = DWORD(pid);
    work.flags = flags;
    // The check above bounds the form only from above, so a negative one is turned into 0 and the
    // search sees 0, 1 or 2.
    work.form = form < 0 ? 0 : form;
    WinListBuild<C>(ctx, result, work, nullptr);
}

template <class C> void WindowOnTopB(WIN_ARGS) {
    (void)id, (void)count;
    HWND w = WinFindOnceT(ctx, WinArg<C>(ctx, pack, 1));
    if (!w) {
        SetError(ctx, MSG_INTCONTROL_WINDOW_NOT_FOUND);
        return;
    }
    // The second argument is the mode of WinOnTopSet, so a mode it does not know answers 0 without
    // an error.
    SetResultInt(result, WinOnTopSet(w, ArgInt(pack, 2)));
}

template <class C> void WinWaitReadyB(WIN_ARGS) {
    (void)id, (void)count;
    HWND w = WinFindOnceT(ctx, WinArg<C>(ctx, pack, 1));
    if (!w) {
        SetError(ctx, MSG_INTCONTROL_WINDOW_NOT_FOUND);
        return;
    }
    SetResultInt(result, WinWaitIdle(ctx, w, ArgInt(pack, 2)));
}

// The window argument of SendMessageA/W: a WindowId or a decimal handle.
bool MessageWindow(ScriptContext* ctx, const char* text, HWND* out) {
    if (!text) text = "";
    if (WinIdIs(text)) {
        *out = WinIdDecode(text);
        return true;
    }
    bool digits = false;
    for (const char* p = text; *p; ++p)
        if (*p >= '0' && *p <= '9') digits = true;
    // The separate digit test makes sure that text without a single digit, such as an empty string
    // or a lone sign, is refused whatever IsIntegerText says of it.
    if (!digits || !IsIntegerText(text)) {
        SetError(ctx, MSG_SENDMESSAGE_INVALID_WINDOW);
        return false;
    }
    *out = reinterpret_cast<HWND>(intptr_t(TextToInt(text)));
    return true;
}

}  // namespace

// The entry points from here to BiWinWaitReady have no logic of their own; a change in behaviour
// belongs in the template each one names.
void BiWinName(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinNameB); }
void BiWinGetActive(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinGetActiveB); }
void BiWinState(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinStateB); }
void BiWinActivate(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinActivateB); }
void BiWinActivChild(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinActivChildB); }
void BiWinShowFamily(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinShowFamilyB); }
void BiWinTitle(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinTitleB); }
void BiWinExeName(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinExeNameB); }
void BiWinIsDos(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinIsDosB); }
void BiWinItemize(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinItemizeB); }
void BiWinItemChild(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinItemChildB); }
void BiWinItemizeEx(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinItemizeExB); }
void BiWinItemProcId(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinItemProcIdB); }
void BiWindowOnTop(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WindowOnTopB); }
void BiWinWaitReady(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinWaitReadyB); }

// FindWindow(class): the title of a top-level window of that class.
void BiFindWindow(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    const char* cls = ArgText(ctx, pack, 1);
    // An empty class name becomes null, which FindWindowA takes as any class, so the title of the
    // first top-level window it finds is returned.
    HWND w = FindWindowA(cls && cls[0] ? cls : nullptr, nullptr);
    TitleResult<char>(ctx, result, w);
}

// MsgTextGet(title): the static text of a message box.
void BiMsgTextGet(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    const char* title = ArgText(ctx, pack, 1);
    if (!title) title = "";
    // The argument is either a WindowId or the exact title of a window of the system's dialog
    // class, to which message boxes belong.
    HWND box = WinIdIs(title) ? WinIdDecode(title) : FindWindowA("#32770", title);
    HWND text = nullptr;
    // Only direct children are looked at, and the first match ends the search. Without a box the
    // loop does not run and the result is empty.
    for (HWND c = box ? GetWindow(box, GW_CHILD) : nullptr; c; c = GetWindow(c, GW_HWNDNEXT)) {
        DWORD style = DWORD(GetWindowLongA(c, GWL_STYLE));
        // The whole style word must equal one of the two values; a control with one more or one
        // less style bit is passed over.
        if (style == 0x50020080 || style == 0x50022080) {
            text = c;
            break;
        }
    }
    TitleResult<char>(ctx, result, text);
}

// SendMessageA/W(window, message, wParam, text).
void BiSendMessage(BUILTIN_ARGS) {
    (void)count, (void)wide;
    HWND w = nullptr;
    if (!MessageWindow(ctx, ArgText(ctx, pack, 1), &w)) return;
    // -1 and HWND_BROADCAST are not windows to IsWindow, so they are let through by name. For
    // other invalid handles nothing is sent, no error is set and the result stays as it was.
    if (!IsWindow(w) && w != reinterpret_cast<HWND>(intptr_t(-1)) && w != HWND_BROADCAST) return;
    UINT message = UINT(ArgInt(pack, 2));
    // Going through uint32_t stops sign extension where WPARAM has 64 bits: -1 is passed as
    // 0xFFFFFFFF.
    WPARAM wp = WPARAM(uint32_t(ArgInt(pack, 3)));
    LRESULT r = id == KW_SENDMESSAGEW ? DoSendMessageW(w, message, wp, ArgWide(ctx, pack, 4))
                                      : DoSendMessageA(w, message, wp, ArgText(ctx, pack, 4));
    // The reply is cut to its low 32 bits, so a wider value does not come back whole in a 64-bit
    // build.
    SetResultInt(result, int32_t(r));
}
