// win_find.cpp: window identification: title patterns, WindowIds, the
// top-level and child searches with their retries, the waits for a window
// to appear or go away, the two-pass window lists and the exported
// enumeration callbacks.
#include "system/win_find.h"

#include <stdio.h>

#include "engine/errors.h"
#include "engine/keywords.h"
#include "engine/pump.h"
#include "system/win_text.h"
#include "textdata/strprim.h"

// ---- Title patterns ----

template <class C> bool WinTitleMatchT(C* title, const C* pattern) {
    size_t n = WinApi<C>::Len(pattern);
    // This test must come before the two copies into text, which is a fixed-size buffer.
    if (n > WIN_TITLE_MAX) return false;  // longer than any title read
    C text[TEXTBUF];
    // A leading tilde looks for the text anywhere in the title, and a closing tilde ties it to the
    // title's end. "~pad~" has n = 5 and m = 3, so text is "pad"; "Notepad" matches because the
    // hit at 4 plus 3 gives its length, 7. A lone "~" fails the n >= 2 test and is compared as
    // ordinary text further down.
    if (n >= 2 && pattern[0] == C('~')) {
        bool endsWith = *LastCharPtrT(pattern) == C('~') && LastCharPtrT(pattern) != pattern;
        size_t m = n - 1 - (endsWith ? 1 : 0);
        memcpy(text, pattern + 1, m * sizeof(C));
        text[m] = 0;
        if (m == 0) return false;  // two tildes: nothing to look for
        size_t titleLen = WinApi<C>::Len(title);
        // A hit away from the end does not settle the question, so the search goes on from the
        // next character. With "~ab~" and "abcab" the first hit gives 0 + 2, not 5; the second
        // gives 3 + 2 = 5 and matches.
        for (const C* at = StrStrT(title, text); at; at = StrStrT(TextChar<C>::Next(at), text)) {
            if (!endsWith || size_t(at - title) + m == titleLen) return true;
            if (!*at) break;
        }
        return false;
    }
    // Without a leading tilde the pattern is a prefix of the title, and a closing tilde demands
    // the whole title: "Note" matches "Notepad", "Note~" does not. An empty pattern has m = 0 and
    // matches whatever title it is given.
    bool exact = n >= 2 && *LastCharPtrT(pattern) == C('~');
    size_t m = exact ? n - 1 : n;
    memcpy(text, pattern, m * sizeof(C));
    text[m] = 0;
    size_t titleLen = WinApi<C>::Len(title);
    if (titleLen < m) return false;
    // The prefix test cuts the caller's title to m characters so that Compare sees equal lengths.
    // Callers must therefore pass a buffer they can spare, or a copy.
    if (!exact) title[m] = 0;
    return WinApi<C>::Compare(title, text) == 0;
}

bool WinTitleMatch(char* title, const char* pattern) { return WinTitleMatchT(title, pattern); }
bool WinTitleMatchW(wchar_t* title, const wchar_t* pattern) { return WinTitleMatchT(title, pattern); }

// ---- WindowIds ----

namespace {

// The 8 characters here plus 8 hex digits make up WIN_ID_LEN. The loops that check the prefix and
// read the digits use the literal 8, so all of these must change together.
const char kIdPrefix[] = "#WIN$ID#";

int HexValue(unsigned c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

}  // namespace

// Tests the length and the prefix but not the digits. A text with the prefix and bad digits still
// counts as a WindowId, so WinFindExT never tries it as a title.
template <class C> int WinIdIsT(const C* text) {
    if (!text || WinApi<C>::Len(text) != WIN_ID_LEN) return 0;
    for (int i = 0; i < 8; ++i)
        if (text[i] != C(kIdPrefix[i])) return 0;
    return 1;
}

// Turns the 8 digits back into a handle, the reverse of WinIdFormatT. Null comes back for a text
// of another form, for a bad digit and for a handle that no longer names a window.
template <class C> HWND WinIdDecodeT(const C* text) {
    if (!WinIdIsT(text)) return nullptr;
    uint32_t h = 0;
    for (int i = 8; i < WIN_ID_LEN; ++i) {
        int d = HexValue(unsigned(text[i]));
        if (d < 0) return nullptr;
        // The highest digit comes first: "0001A2B4" builds up to 0x1A2B4. Eight digits of 4 bits
        // fill the 32 bits exactly, so nothing is shifted out.
        h = h << 4 | uint32_t(d);
    }
    HWND w = reinterpret_cast<HWND>(uintptr_t(h));
    return IsWindow(w) ? w : nullptr;
}

template <class C> int WinIdFormatT(HWND w, C* out, int capacity) {
    // The id needs 16 characters and a terminator, so a capacity of 17 is the least accepted.
    // Below that the answer is 0 and out is left untouched.
    if (capacity <= WIN_ID_LEN) return 0;
    char id[24];
    snprintf(id, sizeof id, "%s%08lX", kIdPrefix, static_cast<unsigned long>(uintptr_t(w)));
    TextSet(out, id);
    return 1;
}

int WinIdIs(const char* text) { return WinIdIsT(text); }
int WinIdIsW(const wchar_t* text) { return WinIdIsT(text); }
HWND WinIdDecode(const char* text) { return WinIdDecodeT(text); }
HWND WinIdDecodeW(const wchar_t* text) { return WinIdDecodeT(text); }
int WinIdFormat(HWND w, char* out, int capacity) { return WinIdFormatT(w, out, capacity); }
int WinIdFormatW(HWND w, wchar_t* out, int capacity) { return WinIdFormatT(w, out, capacity); }

// ---- Searches ----

HWND HostMainWindow(ScriptContext* ctx) {
    // GetParent also answers the owner when the window is an owned popup, so the result may be an
    // owner rather than a true parent.
    HWND parent = GetParent(ctx->host.hostWindow);
    return parent ? parent : ctx->host.hostWindow;
}

void WinEnumRun(ScriptContext* ctx, WinSearch& work, WNDENUMPROC proc, HWND parent) {
    // The enclosing enumeration's record is kept and put back afterwards. This allows nesting, and
    // it keeps ctx from pointing at a record on the stack of a caller that has returned.
    void* outer = ctx->system.winSearch;
    ctx->system.winSearch = &work;
    if (parent)
        EnumChildWindows(parent, proc, reinterpret_cast<LPARAM>(ctx));
    else
        EnumWindows(proc, reinterpret_cast<LPARAM>(ctx));
    ctx->system.winSearch = outer;
}

namespace {

// Gives null when there is no context or no enumeration is current; the callbacks that use it then
// answer FALSE, which ends the enumeration.
WinSearch* WorkOf(LPARAM context) {
    auto* ctx = reinterpret_cast<ScriptContext*>(context);
    return ctx ? static_cast<WinSearch*>(ctx->system.winSearch) : nullptr;
}

// The first matching title; top-level searches skip "WinOldAp".
template <class C> BOOL FindMatch(HWND w, LPARAM context, bool skipOldAp) {
    WinSearch* work = WorkOf(context);
    if (!work) return FALSE;
    C title[TEXTBUF];
    // An empty text beforehand means that a window whose title cannot be read is passed over as
    // untitled.
    title[0] = 0;
    WinApi<C>::Title(w, title, TEXTBUF);
    if (!title[0] || (skipOldAp && TextIs(title, "WinOldAp"))) return TRUE;
    if (!WinTitleMatchT(title, static_cast<const C*>(work->pattern))) return TRUE;
    work->found = w;
    // FALSE stops the enumeration, so the first match is the one kept.
    return FALSE;
}

BOOL CALLBACK FindTopW(HWND w, LPARAM context) { return FindMatch<wchar_t>(w, context, true); }
BOOL CALLBACK FindChildW(HWND w, LPARAM context) { return FindMatch<wchar_t>(w, context, false); }

// Narrow searches go through the exported callbacks and wide ones through the local twins above;
// both end in FindMatch with the same rules.
template <class C> WNDENUMPROC TopProc();
template <> WNDENUMPROC TopProc<char>() { return WinEnumFuncx; }
template <> WNDENUMPROC TopProc<wchar_t>() { return FindTopW; }
template <class C> WNDENUMPROC ChildProc();
template <> WNDENUMPROC ChildProc<char>() { return WinEnumDaChild; }
template <> WNDENUMPROC ChildProc<wchar_t>() { return FindChildW; }

template <class C> HWND OnePass(ScriptContext* ctx, const C* pattern, HWND parent) {
    WinSearch work = {};
    work.pattern = pattern;
    work.wide = sizeof(C) == 2;
    WinEnumRun(ctx, work, parent ? ChildProc<C>() : TopProc<C>(), parent);
    return work.found;
}

}  // namespace

extern "C" BOOL CALLBACK WinEnumFuncx(HWND w, LPARAM context) { return FindMatch<char>(w, context, true); }
extern "C" BOOL CALLBACK WinEnumDaChild(HWND w, LPARAM context) { return FindMatch<char>(w, context, false); }

// Resolves a spec in a fixed order: empty text, WindowId, then title pattern. Just the title
// search is repeated, since a WindowId either names a live window now or gives null at once.
template <class C> HWND WinFindExT(ScriptContext* ctx, const C* spec, int retries) {
    if (!spec || !spec[0]) return HostMainWindow(ctx);
    if (WinIdIsT(spec)) return WinIdDecodeT(spec);
    if (WinApi<C>::Len(spec) > WIN_TITLE_MAX) return nullptr;  // no title can match it
    if (retries < 0) retries = 0;
    // Makes retries + 1 passes with a second between them. With retries = 2 there are three passes
    // and two waits, and no wait follows the last pass.
    for (int pass = 0; pass <= retries; ++pass) {
        HWND w = OnePass(ctx, spec, nullptr);
        if (w) return w;
        // With no retries a cancel request is not looked at here; callers that poll with single
        // passes test for it themselves.
        if (retries > 0 && ctx->run.cancelRequest) return nullptr;
        if (pass < retries) WaitWithPump(ctx, 1000);
    }
    return nullptr;
}

// The pattern goes straight to the title match, so WindowIds are not decoded here, and an empty
// text finds the first child that has a title instead of the host's window.
template <class C> HWND WinChildFindT(ScriptContext* ctx, HWND parent, const C* pattern) {
    if (!parent || WinApi<C>::Len(pattern) > WIN_TITLE_MAX) return nullptr;
    return OnePass(ctx, pattern, parent);
}

HWND WinFindEx(ScriptContext* ctx, const char* spec, int retries) { return WinFindExT(ctx, spec, retries); }
HWND WinFindExW(ScriptContext* ctx, const wchar_t* spec, int retries) { return WinFindExT(ctx, spec, retries); }
HWND WinFind(ScriptContext* ctx, const char* spec) { return WinFindT(ctx, spec); }
HWND WinFindW(ScriptContext* ctx, const wchar_t* spec) { return WinFindT(ctx, spec); }

// ---- Two-pass lists ----

namespace {

// Serves both passes, so the counting and the filling cannot drift apart: pass 0 adds up lengths,
// pass 1 copies.
template <class C> void ListPut(WinSearch* work, const C* text, size_t n) {
    if (work->pass == 0) {
        work->length += uint32_t(n);
        return;
    }
    C* out = static_cast<C*>(work->out);
    // Windows may open or change their titles between the passes, so the copy is held to the
    // counted length. The terminator may then land at out[length], which the spare characters of
    // the allocation cover.
    size_t room = work->length > work->used ? work->length - work->used : 0;
    if (n > room) n = room;
    memcpy(out + work->used, text, n * sizeof(C));
    work->used += uint32_t(n);
    out[work->used] = 0;
}

// Form 0 writes the title, 1 the WindowId and 2 both, as in "Notepad|#WIN$ID#0001A2B4|". A
// delimiter follows each item; the list builder drops the last one.
template <class C> void ListItem(WinSearch* work, HWND w, const C* title, int form) {
    C delim = C(form == 2 ? '|' : '\t');
    C id[WIN_ID_LEN + 1];
    WinIdFormatT(w, id, WIN_ID_LEN + 1);
    if (form == 1) {
        ListPut(work, id, WIN_ID_LEN);
    } else {
        ListPut(work, title, WinApi<C>::Len(title));
        if (form == 2) {
            ListPut(work, &delim, 1);
            ListPut(work, id, WIN_ID_LEN);
        }
    }
    ListPut(work, &delim, 1);
}

// What the list built so far answers for one window.
template <class C> BOOL ListConsider(HWND w, LPARAM context) {
    WinSearch* work = WorkOf(context);
    if (!work || work->stop) return FALSE;
    C title[TEXTBUF];
    title[0] = 0;
    WinApi<C>::Title(w, title, TEXTBUF);
    bool oldAp = TextIs(title, "WinOldAp");
    switch (work->kind) {
    case WLIST_TITLES:
        if (title[0] && !oldAp) ListItem(work, w, title, 0);
        break;
    case WLIST_TITLE_ID:
        if (title[0] && !oldAp) ListItem(work, w, title, 2);
        break;
    case WLIST_ITEMIZE: {
        if (!title[0] || oldAp) break;
        if (!work->hidden && !IsWindowVisible(w)) break;
        const C* pattern = static_cast<const C*>(work->pattern);
        if (pattern && pattern[0]) {
            // The match may shorten the text it is given, and the full title is still needed for
            // the list item, so it works on a copy.
            C copy[TEXTBUF];
            memcpy(copy, title, sizeof copy);
            if (!WinTitleMatchT(copy, pattern)) break;
        }
        ListItem(work, w, title, work->form == 1 ? 1 : work->form == 2 ? 2 : 0);
        // Without multiple the list ends at its first match. The stop mark must be cleared between
        // the passes, or the fill pass would write nothing.
        if (!work->multiple) work->stop = 1;
        break;
    }
    // Each flag bit admits windows otherwise left out: 1 untitled, 2 invisible, 4 disabled, 8
    // "WinOldAp". Flags of 3 list untitled and invisible windows but still skip disabled ones.
    case WLIST_PROCESS: {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid != work->processId) break;
        if (!title[0] && !(work->flags & 1)) break;
        if (!IsWindowVisible(w) && !(work->flags & 2)) break;
        if (!IsWindowEnabled(w) && !(work->flags & 4)) break;
        if (oldAp && !(work->flags & 8)) break;
        // Form 0 lists WindowIds and form 1 titles here.
        ListItem(work, w, title, work->form == 0 ? 1 : work->form == 1 ? 0 : 2);
        break;
    }
    default: return FALSE;
    }
    return work->stop ? FALSE : TRUE;
}

BOOL CALLBACK ListConsiderW(HWND w, LPARAM context) { return ListConsider<wchar_t>(w, context); }

// The narrow callbacks differ in name alone: all run ListConsider, and the kind in the work record
// decides what is listed.
template <class C> WNDENUMPROC ListProc(int kind);
template <> WNDENUMPROC ListProc<char>(int kind) {
    switch (kind) {
    case WLIST_TITLE_ID: return WinEnumItemAndId;
    case WLIST_PROCESS: return WinEnumFromProcId;
    default: return WinEnumItem;
    }
}
template <> WNDENUMPROC ListProc<wchar_t>(int) { return ListConsiderW; }

}  // namespace

extern "C" BOOL CALLBACK WinEnumItem(HWND w, LPARAM context) { return ListConsider<char>(w, context); }
extern "C" BOOL CALLBACK WinEnumItemAndId(HWND w, LPARAM context) { return ListConsider<char>(w, context); }
extern "C" BOOL CALLBACK WinEnumFromProcId(HWND w, LPARAM context) { return ListConsider<char>(w, context); }

// Runs the same enumeration twice, to measure and then to fill. The caller sets the kind, form and
// filters in work beforehand; the counters, pass and stop mark are set here.
template <class C> void WinListBuild(ScriptContext* ctx, resultants* result, WinSearch& work, HWND parent) {
    work.wide = sizeof(C) == 2;
    work.pass = 0;
    work.length = 0;
    work.stop = 0;
    WNDENUMPROC proc = ListProc<C>(work.kind);
    WinEnumRun(ctx, work, proc, parent);
    // One more for the terminator. Titles "A" and "B" count 4 characters with their tabs, so
    // length becomes 5; the fill uses 4, and dropping the last tab leaves 3.
    work.length += 1;
    size_t bytes = (size_t(work.length) + 100) * sizeof(C);
    C* out = static_cast<C*>(HeapAlloc(GetProcessHeap(), 0, bytes));
    if (!out) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return;
    }
    out[0] = 0;
    work.out = out;
    work.used = 0;
    work.pass = 1;
    work.stop = 0;
    WinEnumRun(ctx, work, proc, parent);
    C delim = C(work.kind == WLIST_TITLE_ID || work.form == 2 ? '|' : '\t');
    // A plain title list is written in form 0 whatever work.form holds, so its delimiter is a tab
    // even if form is 2.
    if (work.kind == WLIST_TITLES) delim = C('\t');
    if (work.used > 0 && out[work.used - 1] == delim) out[--work.used] = 0;
    WinResult(ctx, result, out, int(work.used));
    HeapFree(GetProcessHeap(), 0, out);
}

// The template bodies live in this source file, so both character types are instantiated here for
// callers that see just the declaration.
template void WinListBuild<char>(ScriptContext*, resultants*, WinSearch&, HWND);
template void WinListBuild<wchar_t>(ScriptContext*, resultants*, WinSearch&, HWND);

// ---- Desktops (IntControl 84) ----

namespace {

// Two passes over the desktops of the window station or the windows of one
// desktop, as the other lists: count, then fill up to the counted length.
BOOL CALLBACK WinEnumDesktopName(LPSTR name, LPARAM context) {
    WinSearch* work = WorkOf(context);
    if (!work) return FALSE;
    char tab = '\t';
    ListPut(work, name, strlen(name));
    ListPut(work, &tab, 1);
    return TRUE;
}

BOOL CALLBACK WinEnumDesktopWindow(HWND w, LPARAM context) {
    WinSearch* work = WorkOf(context);
    if (!work) return FALSE;
    char id[WIN_ID_LEN + 1], tab = '\t';
    WinIdFormatT(w, id, WIN_ID_LEN + 1);
    ListPut(work, id, WIN_ID_LEN);
    ListPut(work, &tab, 1);
    return TRUE;
}

// Sets and restores the current record itself, because the desktop calls take other arguments than
// WinEnumRun passes. An empty name lists desktops, otherwise the windows of the named one.
bool DesktopPass(ScriptContext* ctx, WinSearch& work, const char* desktop) {
    void* outer = ctx->system.winSearch;
    ctx->system.winSearch = &work;
    bool ok;
    if (!desktop[0]) {
        ok = EnumDesktopsA(GetProcessWindowStation(), WinEnumDesktopName, reinterpret_cast<LPARAM>(ctx)) != 0;
    } else {
        HDESK d = OpenDesktopA(desktop, 0, FALSE, DESKTOP_ENUMERATE);
        ok = d && EnumDesktopWindows(d, WinEnumDesktopWindow, reinterpret_cast<LPARAM>(ctx));
        // The desktop handle was opened here and must be closed here, even if the enumeration
        // failed. The window station handle above is not ours to close.
        if (d) CloseDesktop(d);
    }
    ctx->system.winSearch = outer;
    return ok;
}

}  // namespace

int WinDesktopList(ScriptContext* ctx, const char* desktop, resultants* result) {
    if (!desktop) desktop = "";
    WinSearch work = {};
    if (!DesktopPass(ctx, work, desktop)) return SetResultText(ctx, result, "");
    work.length += 1;
    char* out = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size_t(work.length) + 100));
    if (!out) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return 0;
    }
    out[0] = 0;
    work.out = out;
    // used is still 0 from the initialisation, as the counting pass changes length alone.
    work.pass = 1;
    int answer;
    // A failed fill throws away the partial list and answers an empty text, but still reaches the
    // HeapFree below.
    if (!DesktopPass(ctx, work, desktop)) {
        answer = SetResultText(ctx, result, "");
    } else {
        if (work.used > 0 && out[work.used - 1] == '\t') out[--work.used] = 0;
        answer = SetResultText(ctx, result, out, int(work.used));
    }
    HeapFree(GetProcessHeap(), 0, out);
    return answer;
}

// ---- Repainting of minimised windows and the child-class states ----

extern "C" BOOL CALLBACK WinEnumXXXIcon(HWND w, LPARAM) {
    // The work record is not consulted, so this callback also runs without a current search. TRUE
    // asks for the background to be erased as well.
    if (IsIconic(w)) InvalidateRect(w, nullptr, TRUE);
    return TRUE;
}

namespace {
// Carries the three class names and the caller's answer text through work.extra to the callback.
struct ClassStates {
    const char** classes;
    char*        out;
};
}  // namespace

extern "C" BOOL CALLBACK WinEnumChildClasses(HWND w, LPARAM context) {
    WinSearch* work = WorkOf(context);
    if (!work || !work->extra) return FALSE;
    auto* cs = static_cast<ClassStates*>(work->extra);
    char cls[1281];
    cls[0] = 0;
    GetClassNameA(w, cls, sizeof cls);
    // Class i owns the character at i * 2, between the blanks: a visible child of the third class
    // alone gives "0 0 2". Null or empty names are skipped and keep their 0.
    for (int i = 0; i < 3; ++i)
        if (cs->classes[i] && cs->classes[i][0] && lstrcmpA(cls, cs->classes[i]) == 0)
            cs->out[i * 2] = IsWindowVisible(w) ? '2' : '1';
    return TRUE;
}

int WinChildClassStates(ScriptContext* ctx, HWND parent, const char* classes[3], char out[6]) {
    // The six bytes include the terminator. Writing them before the window test gives the caller a
    // valid text even when the answer is 0.
    memcpy(out, "0 0 0", 6);
    if (!parent || !IsWindow(parent)) return 0;
    ClassStates cs{classes, out};
    WinSearch work = {};
    work.extra = &cs;
    WinEnumRun(ctx, work, WinEnumChildClasses, parent);
    return 1;
}

template HWND WinFindExT<char>(ScriptContext*, const char*, int);
template HWND WinFindExT<wchar_t>(ScriptContext*, const wchar_t*, int);
template HWND WinChildFindT<char>(ScriptContext*, HWND, const char*);
template HWND WinChildFindT<wchar_t>(ScriptContext*, HWND, const wchar_t*);
template bool WinTitleMatchT<char>(char*, const char*);
template bool WinTitleMatchT<wchar_t>(wchar_t*, const wchar_t*);
template int WinIdIsT<char>(const char*);
template int WinIdIsT<wchar_t>(const wchar_t*);
template HWND WinIdDecodeT<char>(const char*);
template HWND WinIdDecodeT<wchar_t>(const wchar_t*);
template int WinIdFormatT<char>(HWND, char*, int);
template int WinIdFormatT<wchar_t>(HWND, wchar_t*, int);

// ---- Built-ins ----

namespace {

template <class C> void WinExistB(WIN_ARGS) {
    (void)id, (void)count;
    SetResultInt(result, WinFindOnceT(ctx, WinArg<C>(ctx, pack, 1)) ? 1 : 0);
}

template <class C> void WinExistChildB(WIN_ARGS) {
    (void)id, (void)count;
    // The parent is searched with the configured retries, the child in a single pass.
    HWND parent = WinFindT(ctx, WinArg<C>(ctx, pack, 1));
    SetResultInt(result, parent && WinChildFindT(ctx, parent, WinArg<C>(ctx, pack, 2)) ? 1 : 0);
}

template <class C> void WinIdGetB(WIN_ARGS) {
    (void)id, (void)count;
    HWND w = WinFindT(ctx, WinArg<C>(ctx, pack, 1));
    if (!w) {
        SetError(ctx, MSG_WINIDGET_WINDOW_NOT_FOUND);
        return;
    }
    C text[WIN_ID_LEN + 1];
    WinIdFormatT(w, text, WIN_ID_LEN + 1);
    WinResult(ctx, result, text);
}

// Limits a wait to a day and keeps -1 as the mark for no time limit; lower values become 0. So
// 100000 gives 86400 and -5 gives 0.
int ClampSeconds(int32_t s) {
    if (s > 86400) return 86400;
    if (s < -1) return 0;
    return s;
}

// One poll of a wait: the window (or the child in it) looked up once.
template <class C> HWND PollOnce(ScriptContext* ctx, const C* spec, const C* child) {
    HWND w = WinFindOnceT(ctx, spec);
    // A null child means that the window itself is wanted; an empty child text is a pattern and is
    // searched for.
    if (!child) return w;
    return w ? WinChildFindT(ctx, w, child) : nullptr;
}

template <class C> int WaitExist(ScriptContext* ctx, const C* spec, const C* child, int32_t seconds) {
    seconds = ClampSeconds(seconds);
    for (int64_t polls = 0;;) {
        if (PollOnce(ctx, spec, child)) break;
        PumpMessages(ctx);
        if (ctx->run.cancelRequest) return 0;
        WaitWithPump(ctx, 250);
        if (ctx->run.cancelRequest) return 0;
        ++polls;
        // Polls are 250 ms apart, four to the second: 2 seconds allow 8 lookups, and 0 seconds
        // still allow one. The wait after the last lookup is not followed by another.
        if (seconds != -1 && polls >= int64_t(seconds) * 4) return 0;
    }
    // The configured delay applies once the window has been found, not after a timeout or a
    // cancel.
    if (ctx->settings.winWaitDelay > 0) WaitWithPump(ctx, uint32_t(ctx->settings.winWaitDelay));
    return 1;
}

template <class C> void WinWaitExistB(WIN_ARGS) {
    (void)id, (void)count;
    const C* spec = WinArg<C>(ctx, pack, 1);
    // An empty spec stands for the host's own window, so the answer is 1 at once, without polling
    // or the configured delay.
    if (!spec[0]) {
        SetResultInt(result, 1);
        return;
    }
    SetResultInt(result, WaitExist<C>(ctx, spec, nullptr, ArgInt(pack, 2)));
}

template <class C> void WinWaitChildB(WIN_ARGS) {
    (void)id, (void)count;
    SetResultInt(result, WaitExist<C>(ctx, WinArg<C>(ctx, pack, 1), WinArg<C>(ctx, pack, 2), ArgInt(pack, 3)));
}

template <class C> void WinWaitCloseB(WIN_ARGS) {
    (void)id;
    const C* spec = WinArg<C>(ctx, pack, 1);
    // With no time given the wait has no limit and ends when the window is gone or on a cancel.
    int32_t seconds = ClampSeconds(OptInt(pack, count, 2, -1));
    WaitWithPump(ctx, 1500);
    if (ctx->run.cancelRequest) return;
    bool seen = false;
    for (int64_t polls = 0;;) {
        PumpMessages(ctx);
        // A cancel is never taken for the window having closed.
        if (ctx->run.cancelRequest) return;
        bool found = PollOnce<C>(ctx, spec, nullptr) != nullptr;
        if (found) seen = true;
        WaitWithPump(ctx, 250);
        if (ctx->run.cancelRequest) return;
        ++polls;
        // The test is "greater than", so 2 seconds end after the ninth lookup and 0 seconds after
        // the first.
        if (seconds != -1 && polls > int64_t(seconds) * 4) break;
        if (!found) break;
    }
    // The result is set to 1 if some poll saw the window, whether the loop ended because it went
    // away or because time ran out. If no poll saw it, or on a cancel, the result is not set here.
    if (!seen) return;
    if (ctx->settings.winWaitDelay > 0 && !ctx->run.cancelRequest)
        WaitWithPump(ctx, uint32_t(ctx->settings.winWaitDelay));
    SetResultInt(result, 1);
}

template <class C> void DllHwndB(WIN_ARGS) {
    (void)count;
    HWND w = WinFindT(ctx, WinArg<C>(ctx, pack, 1));
    // One body serves two built-ins: this keyword answers the window's instance handle, the other
    // the window handle itself, both as 32-bit integers and 0 when no window is found.
    if (id == KW_DLLHINST)
        SetResultInt(result, w ? int32_t(GetWindowLongA(w, GWL_HINSTANCE)) : 0);
    else
        SetResultInt(result, int32_t(uintptr_t(w)));
}

}  // namespace

void BiWinExist(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinExistB); }
void BiWinExistChild(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinExistChildB); }
void BiWinIdGet(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinIdGetB); }
void BiWinWaitExist(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinWaitExistB); }
void BiWinWaitChild(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinWaitChildB); }
void BiWinWaitClose(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinWaitCloseB); }
void BiDllHwnd(BUILTIN_ARGS) { (void)wide; WIN_TWIN(DllHwndB); }
