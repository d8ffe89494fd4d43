// run.cpp: starting programs and documents. Every built-in of the Run family
// ends in RunShellT, which tries the App Paths registration, the quoted and
// the unquoted command line, the document's file class and finally a
// shortcut or the shell, stops at the first way that works, waits when asked
// (dispatching the host's messages, ending on a cancel request) and keeps
// the exit code. ProcessCreateA/W is the one place where processes are made.
#include "system/run.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/process_state.h"
#include "engine/pump.h"
#include "files/path_helpers.h"
#include "system/runas.h"
#include "system/system_services.h"

#include <shellapi.h>
#include <shlobj.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

namespace {

// Starts programs, documents and shortcuts for script built-ins, with templates giving the ANSI
// and wide forms one body. The built-ins pack their arguments into RunOptionsT, and RunShellT
// builds one command line per attempt in a RunWork block, where the error code of each attempt
// decides which comes next and which one ExplainFailure reports. Process creation picks a logon, a
// run-as token or the current user. AfterStart does the waiting and leaves the exit code in
// ctx->settings.runExitCode, from where the launcher returns it. RunAssociated is a separate ANSI
// route that reads the EXTENSIONS section of the Windows profile.
const int kCmd = RUN_COMMAND_MAX;
const int kMessage = 8392;

// ---- Character-type helpers: one body of the launcher serves both twins.

template <class C> const C* Lit(const char* a, const wchar_t* w);
template <> const char* Lit<char>(const char* a, const wchar_t*) { return a; }
template <> const wchar_t* Lit<wchar_t>(const char*, const wchar_t* w) { return w; }
// Picks the narrow or the wide literal for the character type in use. It works only where a
// template parameter named C is in scope.
#define T_(s) Lit<C>(s, L##s)

inline size_t Len(const char* s) { return strlen(s); }
inline size_t Len(const wchar_t* s) { return wcslen(s); }
inline int ICmp(const char* a, const char* b) { return lstrcmpiA(a, b); }
inline int ICmp(const wchar_t* a, const wchar_t* b) { return lstrcmpiW(a, b); }
inline int NICmp(const char* a, const char* b, size_t n) { return _strnicmp(a, b, n); }
inline int NICmp(const wchar_t* a, const wchar_t* b, size_t n) { return _wcsnicmp(a, b, n); }
inline void Upper(char* s) { CharUpperA(s); }
inline void Upper(wchar_t* s) { CharUpperW(s); }
// A null path makes Windows use its standard search order. When the buffer is too small the result
// is the size needed, so callers accept only a result that is neither 0 nor MAX_PATH or more.
inline DWORD SearchPathT(const char* name, const char* ext, char* out, DWORD n) {
    char* f;
    return SearchPathA(nullptr, name, ext, n, out, &f);
}
inline DWORD SearchPathT(const wchar_t* name, const wchar_t* ext, wchar_t* out, DWORD n) {
    wchar_t* f;
    return SearchPathW(nullptr, name, ext, n, out, &f);
}
inline DWORD ShortPathT(const char* a, char* o, DWORD n) { return GetShortPathNameA(a, o, n); }
inline DWORD ShortPathT(const wchar_t* a, wchar_t* o, DWORD n) { return GetShortPathNameW(a, o, n); }
inline DWORD GetEnvT(const char* n, char* o, DWORD s) { return GetEnvironmentVariableA(n, o, s); }
inline DWORD GetEnvT(const wchar_t* n, wchar_t* o, DWORD s) { return GetEnvironmentVariableW(n, o, s); }
inline BOOL SetEnvT(const char* n, const char* v) { return SetEnvironmentVariableA(n, v); }
inline BOOL SetEnvT(const wchar_t* n, const wchar_t* v) { return SetEnvironmentVariableW(n, v); }
inline LONG RegOpenT(HKEY k, const char* p, HKEY* o) { return RegOpenKeyExA(k, p, 0, KEY_QUERY_VALUE, o); }
inline LONG RegOpenT(HKEY k, const wchar_t* p, HKEY* o) { return RegOpenKeyExW(k, p, 0, KEY_QUERY_VALUE, o); }
// The size in n is in bytes for both twins, so callers with wide text must scale it by the
// character size.
inline LONG RegQueryT(HKEY k, const char* v, DWORD* t, void* d, DWORD* n) {
    return RegQueryValueExA(k, v, nullptr, t, static_cast<BYTE*>(d), n);
}
inline LONG RegQueryT(HKEY k, const wchar_t* v, DWORD* t, void* d, DWORD* n) {
    return RegQueryValueExW(k, v, nullptr, t, static_cast<BYTE*>(d), n);
}
// Returns the size needed with the terminator, also when the text did not fit. ReadTextValue
// relies on this to measure.
inline DWORD ExpandT(const char* s, char* o, DWORD n) { return ExpandEnvironmentStringsA(s, o, n); }
inline DWORD ExpandT(const wchar_t* s, wchar_t* o, DWORD n) { return ExpandEnvironmentStringsW(s, o, n); }
inline HINSTANCE FindExeT(const char* f, const char* d, char* o) { return FindExecutableA(f, d, o); }
inline HINSTANCE FindExeT(const wchar_t* f, const wchar_t* d, wchar_t* o) { return FindExecutableW(f, d, o); }
inline DWORD ModuleNameT(char* o, DWORD n) { return GetModuleFileNameA(nullptr, o, n); }
inline DWORD ModuleNameT(wchar_t* o, DWORD n) { return GetModuleFileNameW(nullptr, o, n); }
inline DWORD SysMessageT(DWORD code, char* o, DWORD n) {
    return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, o, n, nullptr);
}
inline DWORD SysMessageT(DWORD code, wchar_t* o, DWORD n) {
    return FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, o, n, nullptr);
}
inline BOOL ProcessCreateT(ScriptContext* ctx, char* cmd, DWORD flags, const char* dir, STARTUPINFOA* si,
                           PROCESS_INFORMATION* pi, const char* user, const char* domain, const char* pw, int lf) {
    return ProcessCreateA(ctx, cmd, flags, dir, si, pi, user, domain, pw, lf);
}
inline BOOL ProcessCreateT(ScriptContext* ctx, wchar_t* cmd, DWORD flags, const wchar_t* dir, STARTUPINFOW* si,
                           PROCESS_INFORMATION* pi, const wchar_t* user, const wchar_t* domain, const wchar_t* pw,
                           int lf) {
    return ProcessCreateW(ctx, cmd, flags, dir, si, pi, user, domain, pw, lf);
}

template <class C> struct StartInfo;
template <> struct StartInfo<char> { typedef STARTUPINFOA type; };
template <> struct StartInfo<wchar_t> { typedef STARTUPINFOW type; };

// The start-up record of every process made here: the show command, width
// and height 100, the feedback cursor.
template <class C> typename StartInfo<C>::type MakeStartInfo(int show) {
    typename StartInfo<C>::type si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwXSize = 100;
    si.dwYSize = 100;
    // Without STARTF_USESHOWWINDOW Windows would ignore the show command set below.
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK;
    si.wShowWindow = WORD(show);
    return si;
}

// Bounded copy and append: at most cap - 1 characters, never ending inside
// a double-byte character.
template <class C> void Append(C* buf, const C* s, int cap = kCmd) {
    // The buffer must already hold a terminated text, as new characters go at its end. A null
    // source adds nothing.
    size_t n = Len(buf);
    while (s && *s && n + 1 < size_t(cap)) {
        if (sizeof(C) == 1 && IsDBCSLeadByte(BYTE(*s))) {
            // A lead byte needs room for its partner and the terminator. With cap 5 and 3 bytes
            // used, a single byte still fits but a pair does not, and copying stops there.
            if (!s[1] || n + 2 >= size_t(cap)) break;
            buf[n++] = *s++;
        }
        buf[n++] = *s++;
    }
    buf[n] = 0;
}
template <class C> void Copy(C* buf, const C* s, int cap = kCmd) {
    // Emptying the buffer first means that a null source gives an empty text.
    buf[0] = 0;
    Append(buf, s, cap);
}

// The program in double quotes (unless it starts with one), then a blank and
// the parameters when there are any.
template <class C> void QuotedCommand(C* out, const C* program, const C* params) {
    out[0] = 0;
    // C:\My Apps\a.exe with /x becomes "C:\My Apps\a.exe" /x. A program that already starts with a
    // quote is passed through unchanged, since a second pair would break the command line.
    bool quoted = program[0] == '"';
    if (!quoted) Append(out, T_("\""));
    Append(out, program);
    if (!quoted) Append(out, T_("\""));
    if (params && *params) {
        Append(out, T_(" "));
        Append(out, params);
    }
}

// The colon counts as a separator, so in c:tool.exe the file-name part starts at tool.
template <class C> bool IsSep(C c) { return c == '\\' || c == '/' || c == ':'; }

// The extension of a program name (after the last dot of its file-name
// part), or null.
template <class C> const C* ExtensionOf(const C* program) {
    const C* dot = nullptr;
    for (const C* p = program; *p; ++p) {
        // A separator after a dot cancels it: in C:\v1.2\tool the dot belongs to the folder and
        // there is no extension.
        if (IsSep(*p)) dot = nullptr;
        else if (*p == '.') dot = p;
    }
    // A dot at the very end, or right before a closing quote, counts as no extension. For a quoted
    // program the result still carries the closing quote, as in doc", so a user of the text must
    // stop there.
    return dot && dot[1] && dot[1] != '"' ? dot + 1 : nullptr;
}

template <class C> int PathFileNamePartT(const C* path, const C** name) {
    size_t n = Len(path);
    // An empty path or one ending in a separator has no file name. Then 0 is returned and *name
    // keeps what the caller put in it.
    if (!n || IsSep(path[n - 1])) return 0;
    const C* last = path;
    for (const C* p = path; *p; ++p)
        if (IsSep(*p)) last = p + 1;
    *name = last;
    return 1;
}

// ---- App Paths and the file class.

template <class C> int ProgramSearchPathT(ScriptContext*, const C* program, const C* registered, const C* ext) {
    // Decides whether the program as given and the registered one are the same file. With a path,
    // both are brought to their short form and compared whole. Without one, only file names count:
    // excel gains .EXE and matches C:\Office\excel.exe, as the comparison ignores case.
    std::basic_string<C> a, b;
    bool hasSep = false;
    for (const C* p = program; *p; ++p) hasSep = hasSep || IsSep(*p);
    if (hasSep) {
        C found[MAX_PATH];
        DWORD n = SearchPathT(program, ext, found, MAX_PATH);
        // If the search finds nothing, the text as given is compared instead.
        a = n && n < MAX_PATH ? found : program;
        C s[MAX_PATH];
        n = ShortPathT(a.c_str(), s, MAX_PATH);
        // A file without an obtainable short name keeps its long form, so the comparison can still
        // succeed on equal long texts.
        if (n && n < MAX_PATH) a = s;
        b = registered;
        n = ShortPathT(registered, s, MAX_PATH);
        if (n && n < MAX_PATH) b = s;
    } else {
        a = program;
        if (!ExtensionOf(program)) a += ext;
        const C* name = registered;
        // A registered path without a file name is compared as an empty text.
        if (!PathFileNamePartT(registered, &name)) name = registered + Len(registered);
        b = name;
    }
    return ICmp(a.c_str(), b.c_str()) == 0;
}

// Reads a registry text value into out (size characters, null: the size it
// needs); REG_EXPAND_SZ is expanded. 0 when missing, empty or longer than
// limit.
template <class C> int ReadTextValue(HKEY key, const C* value, C* out, int size, int limit) {
    // One character more than the limit is kept for a terminator, because registry text need not
    // be stored with one.
    std::vector<C> data(limit + 1, 0);
    DWORD type = 0, bytes = DWORD(limit * sizeof(C));
    // A value longer than the limit makes the query fail for lack of room, which is how the limit
    // is enforced.
    if (RegQueryT(key, value, &type, data.data(), &bytes) != ERROR_SUCCESS) return 0;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return 0;
    data[limit] = 0;
    // Ends the text where the returned data ends: 10 bytes of wide text put the terminator at
    // index 5.
    if (bytes / sizeof(C) < size_t(limit)) data[bytes / sizeof(C)] = 0;
    if (!data[0]) return 0;
    if (type == REG_EXPAND_SZ) {
        C dummy[2];
        // With no output buffer, a two-character dummy is enough to learn the expanded size.
        DWORD n = out ? ExpandT(data.data(), out, DWORD(size)) : ExpandT(data.data(), dummy, 2);
        // Text that doesn't fit is emptied while the needed size is still returned. A positive
        // result therefore doesn't prove there is text, and callers look at the first character
        // too.
        if (out && n > DWORD(size)) out[0] = 0;
        return int(n);
    }
    // The count includes the terminator: abc gives 4. This matches what the expanding branch
    // returns.
    int n = int(Len(data.data())) + 1;
    if (out) Copy(out, data.data(), size);
    return n;
}

// With which 0 this yields the registered program, otherwise its Path value. The result is a size
// with terminator, or 0 when nothing applies. A null out only measures, so a caller can size its
// buffer and call again.
template <class C> int AppPathsLookupT(ScriptContext* ctx, const C* program, C* out, int size, int which) {
    if (out && size > 0) out[0] = 0;
    PathParts<C> parts;
    SplitParts(program, parts);
    // Text without a file name, such as a bare folder, cannot have a registration.
    if (!parts.nameLen) return 0;
    bool hasPath = parts.driveLen || parts.dirLen;
    std::basic_string<C> key = T_("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\");
    std::basic_string<C> name(parts.name, parts.nameLen);
    if (parts.extLen) {
        name += C('.');
        name.append(parts.ext, parts.extLen);
    }
    std::vector<C> upper(name.begin(), name.end());
    upper.push_back(0);
    Upper(upper.data());
    HKEY k = nullptr;
    if (RegOpenT(HKEY_LOCAL_MACHINE, (key + upper.data()).c_str(), &k) != ERROR_SUCCESS) {
        // The .EXE form is tried only for a name without an extension: excel looks for EXCEL and
        // then EXCEL.EXE, while excel.com looks for EXCEL.COM alone.
        if (parts.extLen || RegOpenT(HKEY_LOCAL_MACHINE, (key + upper.data() + T_(".EXE")).c_str(), &k) != ERROR_SUCCESS)
            return 0;
    }
    int n = 0;
    if (which == 0) {
        n = ReadTextValue<C>(k, T_(""), nullptr, 0, MAX_PATH);
        if (n && hasPath) {
            // A program given with a path keeps it; the registration only
            // decides that this attempt is made.
            n = int(Len(program)) + 1;
            if (out) Copy(out, program, size);
        } else if (n) {
            n = ReadTextValue<C>(k, T_(""), out, size, MAX_PATH);
        }
    } else {
        n = ReadTextValue<C>(k, T_("Path"), nullptr, 0, 200);
        if (n && hasPath) {
            C registered[MAX_PATH + 1];
            // For a program given with a path, the registered Path value applies only if the
            // registration means that same file. Another program of the same name elsewhere must
            // not get it.
            if (!ReadTextValue<C>(k, T_(""), registered, MAX_PATH, MAX_PATH) ||
                !ProgramSearchPathT(ctx, program, registered, T_(".EXE")))
                n = 0;
        }
        if (n && out) n = ReadTextValue<C>(k, T_("Path"), out, size, 200);
    }
    RegCloseKey(k);
    return n;
}

// The "open" command of the class of an extension (with its dot).
template <class C> int AssocOpenCommandT(const C* extension, C* out, int size) {
    out[0] = 0;
    C cls[201] = {0};
    HKEY k;
    if (RegOpenT(HKEY_CLASSES_ROOT, extension, &k) == ERROR_SUCCESS) {
        // The limit is 200 bytes, so a class name may have 200 narrow or 100 wide characters.
        if (!ReadTextValue<C>(k, T_(""), cls, 201, 200 / int(sizeof(C)))) cls[0] = 0;
        RegCloseKey(k);
    }
    auto read = [&](const std::basic_string<C>& name) {
        HKEY c;
        if (RegOpenT(HKEY_CLASSES_ROOT, name.c_str(), &c) != ERROR_SUCCESS) return false;
        int n = ReadTextValue<C>(c, T_(""), out, size, size - 1);
        RegCloseKey(c);
        // A command of one character or none counts as missing, so the next key gets its turn.
        if (n <= 0 || Len(out) <= 1) {
            out[0] = 0;
            return false;
        }
        return true;
    };
    std::basic_string<C> tail = T_("\\shell\\open\\command");
    // The class comes first, then the extension's own key. For .txt with class txtfile that is
    // txtfile\shell\open\command, then .txt\shell\open\command.
    if (cls[0] && read(cls + tail)) return 1;
    return read(extension + tail) ? 1 : 0;
}

template <class C> void CommandTemplateFillT(ScriptContext* ctx, const C* tmpl, const C* document, const C* params,
                                             C* out, int n) {
    if (n <= 0) return;
    out[0] = 0;
    // The parameters in at most eight words; a quote toggles the quoted state
    // and stays in the word; the eighth word takes the rest.
    std::basic_string<C> words[8];
    // Remembers where each word begins in the original text, so %* can copy the tail with its
    // blanks and quotes as typed.
    const C* starts[9] = {nullptr};
    int count = 0;
    const C* p = params ? params : T_("");
    while (*p == ' ') ++p;
    while (*p && count < 8) {
        starts[count] = p;
        if (count == 7) {
            words[count++] = p;
            break;
        }
        bool quoted = false;
        const C* b = p;
        // Blanks inside quotes don't end a word: "a b" c gives the two words "a b" and c.
        while (*p && (quoted || *p != ' ')) {
            if (*p == '"') quoted = !quoted;
            ++p;
        }
        words[count++].assign(b, p);
        while (*p == ' ') ++p;
    }
    size_t used = 0;
    auto put = [&](const C* s, size_t len) {
        for (size_t i = 0; i < len; ++i) {
            // One place is held back for the terminator written at the end; output that doesn't
            // fit is dropped.
            if (used + 1 >= size_t(n)) return;
            if (sizeof(C) == 1 && IsDBCSLeadByte(BYTE(s[i]))) {
                // A double-byte character goes in whole or not at all.
                if (i + 1 >= len || used + 2 >= size_t(n)) return;
                out[used++] = s[i++];
            }
            out[used++] = s[i];
        }
    };
    // Also serves as the index of the first word %* should copy: after %1 it is 0, so all
    // parameters follow, and after %3 it is 2, the third word.
    int lastNumbered = -1;  // -1 none yet; 0 after %1; k after %(k+1)
    bool starUsed = false;
    for (const C* t = tmpl; *t;) {
        if (*t == '%' && t[1]) {
            C c = t[1];
            if (c == '1') {
                put(document, Len(document));
                lastNumbered = 0;
                t += 2;
                continue;
            }
            if (c >= '2' && c <= '9') {
                int k = int(c - '2');
                // A number beyond the words given adds nothing, but it still moves the starting
                // point of a later %*. %9 takes index 7, the word that holds the rest.
                if (k < count) put(words[k].c_str(), words[k].size());
                lastNumbered = k + 1;
                t += 2;
                continue;
            }
            if (c == '*') {
                // %* gives text once, and only after some numbered mark. In front of the first
                // number it vanishes without using up its one turn.
                if (lastNumbered >= 0 && lastNumbered < 8 && !starUsed && lastNumbered < count) {
                    const C* from = starts[lastNumbered];
                    put(from, Len(from));
                }
                if (lastNumbered >= 0) starUsed = true;
                t += 2;
                continue;
            }
            if (c == '%') {
                // A doubled percent sign is copied as two signs, not reduced to one.
                put(t, 2);
                t += 2;
                continue;
            }
            // An unknown mark such as %d keeps its percent sign, and the next character is then
            // copied as ordinary text.
            put(t, 1);
            ++t;
            continue;
        }
        size_t step = (sizeof(C) == 1 && IsDBCSLeadByte(BYTE(*t)) && t[1]) ? 2 : 1;
        put(t, step);
        t += step;
    }
    out[used] = 0;
    (void)ctx;
}

// ---- Waiting for a started program.

// Waits for the process, dispatching the host's messages; a cancel request
// ends the wait. The wait is woken at least every 250 ms so that a cancel
// asked for outside the message queue (a host service, Ctrl+Break) is seen.
void WaitForEnd(ScriptContext* ctx, HANDLE process) {
    // A cancel request ends only the wait; the started process goes on running.
    for (;;) {
        if (ctx->run.cancelRequest) break;
        MsgWaitForMultipleObjects(1, &process, FALSE, 250, QS_ALLINPUT);
        // The wait above also returns for messages and after its time limit, so this zero-time
        // test tells whether the process has really ended.
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) break;
        PumpMessages(ctx);
        // Dispatching messages can itself raise the cancel request, so it is tested again before
        // sleeping.
        if (ctx->run.cancelRequest) break;
        Sleep(20);
    }
}

void AfterStart(ScriptContext* ctx, HANDLE process, bool wait) {
    // A launch through the shell may give no process handle. Then there is nothing to wait for and
    // the exit code set before the start remains.
    if (!process) return;
    // This pause applies to launches that don't wait as well. A setting of 0 turns it off.
    if (ctx->settings.runIdleWait) WaitForInputIdle(process, DWORD(ctx->settings.runIdleWait));
    if (wait) {
        WaitForEnd(ctx, process);
        // After a cancelled wait the process may still be running, and the stored exit code is
        // then STILL_ACTIVE, which is 259. The handle stays open for the caller to close.
        DWORD code = STILL_ACTIVE;
        if (GetExitCodeProcess(process, &code)) ctx->settings.runExitCode = int32_t(code);
    }
}

void StartSound(ScriptContext* ctx, int show) {
    // A hidden start makes no sound.
    if (ctx->settings.sounds && show != SW_HIDE) {
        ErrorWordKeeper keep(ctx, ErrorKeep::Always);
        PlayWaveForm(ctx, "StartProgram", 99);
    }
}

// Starts a command line as the current user: 0 or the system error code.
template <class C> DWORD StartProgramT(ScriptContext* ctx, const C* command, const C* dir, int show, bool wait,
                                       DWORD* pid) {
    // This value stays in place unless AfterStart waits and reads a real exit code.
    ctx->settings.runExitCode = 99999;
    StartSound(ctx, show);
    auto si = MakeStartInfo<C>(show);
    PROCESS_INFORMATION pi = {};
    // Works on a private copy because process creation may write into the command line it is
    // given.
    std::vector<C> line(command, command + Len(command) + 1);
    // An empty folder is passed as null, so the program starts in the current one. The -1 at the
    // end asks for a start without a logon.
    if (!ProcessCreateT(ctx, line.data(), DWORD(ctx->settings.runCreationFlags), dir && *dir ? dir : nullptr, &si,
                        &pi, nullptr, nullptr, nullptr, -1))
        return GetLastError();
    if (pid) *pid = pi.dwProcessId;
    // The process handle must stay open until this returns, as both the wait and the exit code
    // need it.
    AfterStart(ctx, pi.hProcess, wait);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}

// ---- Shortcuts.

// Reads the shortcut and starts its target: 0 started, -1 unreadable, else
// the system code of the start.
template <class C> int RunShortcutT(ScriptContext* ctx, const C* path, const C* params, const C* dir, bool wait,
                                    DWORD* pid, C* command, int commandSize) {
    // A successful CoInitialize has to be matched by CoUninitialize, so after this line the
    // function runs through to its end and doesn't return early.
    if (FAILED(CoInitialize(nullptr))) return -1;
    int answer = -1;
    // The ANSI link interface serves both twins, which is why the texts read from it go through
    // conv below.
    IShellLinkA* link = nullptr;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        // IPersistFile::Load takes a wide path, so the ANSI twin converts its path with the
        // context's code page.
        std::wstring wpath;
        if (sizeof(C) == 1) {
            int n = MultiByteToWideChar(ctx->settings.codePage, 0, reinterpret_cast<const char*>(path), -1, nullptr, 0);
            wpath.resize(n > 0 ? n : 1);
            MultiByteToWideChar(ctx->settings.codePage, 0, reinterpret_cast<const char*>(path), -1, &wpath[0], n);
        } else {
            wpath = reinterpret_cast<const wchar_t*>(path);
        }
        char target[MAX_PATH] = {0}, args[MAX_PATH] = {0}, work[MAX_PATH] = {0};
        int show = SW_SHOWNORMAL;
        // A file that doesn't load as a shortcut, or one without a target path, leaves the answer
        // at -1.
        if (SUCCEEDED(file->Load(wpath.c_str(), STGM_READ)) &&
            SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, 0)) && target[0]) {
            link->GetArguments(args, MAX_PATH);
            link->GetWorkingDirectory(work, MAX_PATH);
            link->GetShowCmd(&show);
            std::basic_string<C> t, a, w;
            // Both branches are compiled for either character type, so the casts are needed for
            // the one that doesn't run.
            auto conv = [&](const char* s, std::basic_string<C>& o) {
                if (sizeof(C) == 1) {
                    o.assign(reinterpret_cast<const C*>(s));
                } else {
                    wchar_t tmp[MAX_PATH];
                    int n = MultiByteToWideChar(ctx->settings.codePage, 0, s, -1, tmp, MAX_PATH);
                    if (n <= 0) tmp[0] = 0;
                    o.assign(reinterpret_cast<const C*>(tmp));
                }
            };
            conv(target, t);
            conv(args, a);
            conv(work, w);
            // A target with blanks is quoted, so that no shorter path is
            // run in its place.
            bool quote = t.find(C(' ')) != std::basic_string<C>::npos && t[0] != '"';
            // The line is built in the caller's buffer and cut to commandSize.
            command[0] = 0;
            if (quote) Append(command, T_("\""), commandSize);
            Append(command, t.c_str(), commandSize);
            if (quote) Append(command, T_("\""), commandSize);
            // Arguments stored in the shortcut win; the caller's parameters are used only when it
            // has none. The folder below follows the same rule.
            const C* extra = !a.empty() ? a.c_str() : params;
            if (extra && *extra) {
                Append(command, T_(" "), commandSize);
                Append(command, extra, commandSize);
            }
            const C* folder = !w.empty() ? w.c_str() : dir;
            answer = int(StartProgramT(ctx, command, folder, show, wait, pid));
        }
    }
    // The interfaces must be released before CoUninitialize closes the library they came from.
    if (file) file->Release();
    if (link) link->Release();
    CoUninitialize();
    return answer;
}

// ---- ShellExecuteEx for the last attempt.

BOOL ShellExecuteExT(SHELLEXECUTEINFOA* info) { return ShellExecuteExA(info); }
BOOL ShellExecuteExT(SHELLEXECUTEINFOW* info) {
    typedef BOOL(WINAPI * Fn)(SHELLEXECUTEINFOW*);
    HMODULE shell = LoadLibraryA("SHELL32.DLL");
    if (!shell) return FALSE;
    // The function is looked up at run time, so a system whose shell lacks it reports failure here
    // instead of refusing to load the program.
    Fn fn = reinterpret_cast<Fn>(GetProcAddress(shell, "ShellExecuteExW"));
    BOOL ok = fn ? fn(info) : FALSE;
    // FreeLibrary may change the last error, so the one from the launch is put back afterwards.
    DWORD e = GetLastError();
    FreeLibrary(shell);
    SetLastError(e);
    return ok;
}
template <class C> struct ExecInfo;
template <> struct ExecInfo<char> { typedef SHELLEXECUTEINFOA type; };
template <> struct ExecInfo<wchar_t> { typedef SHELLEXECUTEINFOW type; };

// ---- The launcher.

template <class C> struct RunOptionsT {
    const C* program;
    const C* params;
    const C* directory;
    int display;
    // 33 returns at once, 34 waits, 35 returns the process id, and 36 waits and returns the exit
    // code.
    int wait;
    // 624, 630 and 632 launch a program; any other number takes the print branch of RunShellT.
    int id;
    const C* user;
    const C* domain;
    const C* password;
    // -1 means no logon, so user, domain and password are ignored by ProcessCreateA and
    // ProcessCreateW.
    int logonFlags;
};

// Each kind of attempt has its own buffer, so ExplainFailure can still quote the one that
// mattered. work is the scratch copy handed to process creation. The record goes in one allocated
// block because it is large for the stack.
template <class C> struct RunWork {
    C appPaths[kCmd], quoted[kCmd], unquoted[kCmd], fileClass[kCmd], shortcut[kCmd], work[kCmd];
    C message[kMessage];
};

int ShowCommand(int display) {
    switch (display) {
    case 1: return SW_MINIMIZE;
    case 2: return SW_SHOWNORMAL;
    case 3: return SW_SHOWMAXIMIZED;
    case 4: return SW_SHOWNOACTIVATE;
    case -1: return SW_HIDE;
    // The error value has to be negative, as SW_HIDE is itself 0.
    default: return -1;
    }
}

// The error of a shell result of 32 or less: its own text when there is one.
int ShellResultError(ScriptContext* ctx, INT_PTR r) {
    if (r >= 0 && r <= 21) {
        char text[8];
        // The load only tests whether the text exists, so a tiny buffer will do. Result 2 becomes
        // error 1902 when that text is present; without a text the general error below is used.
        if (LoadMyString(ctx, ctx->host.libraryModule, int(1900 + r), text, sizeof text) > 0) return int(1900 + r);
    }
    return 1932;
}

// Explains a failed launch with the attempt that mattered.
template <class C> void ExplainFailure(ScriptContext* ctx, RunWork<C>* w, const C* program, DWORD codeApp, bool madeApp,
                                       DWORD codeQuoted, DWORD codeUnquoted, bool madeUnquoted, DWORD codeClass,
                                       bool madeClass, int codeShortcut) {
    // 2 is file not found and 193 is not a valid program. They show only that this way of starting
    // didn't fit, so a later attempt may have a better reason.
    auto informative = [](DWORD c) { return c != 0 && c != 2 && c != 193; };
    long code;
    const C* command;
    const C* ext = ExtensionOf(program);
    // An attempt through the file class got furthest, so its code is used even when it is 2 or
    // 193.
    if (madeClass) {
        code = long(codeClass);
        command = w->fileClass;
    } else if (informative(codeQuoted)) {
        code = long(codeQuoted);
        command = w->quoted;
    } else if (madeUnquoted && informative(codeUnquoted)) {
        code = long(codeUnquoted);
        command = w->unquoted;
    } else if (ext && ICmp(ext, T_("LNK")) == 0) {
        // The shortcut's code may be -1, which has no system text and is handled separately below.
        code = codeShortcut;
        command = w->shortcut;
    } else if (madeApp) {
        code = long(codeApp);
        command = w->appPaths;
    } else {
        // With nothing better to report, the quoted attempt stands, as it is made whenever the App
        // Paths attempt didn't start the program.
        code = long(codeQuoted);
        command = w->quoted;
    }
    std::basic_string<C> text;
    if (code == -1) {
        if (sizeof(C) == 1) {
            text.assign(reinterpret_cast<const C*>(MessageText(ctx, MSG_INVALID_SHORTCUT_LNK_FILE)));
        } else {
            wchar_t buf[256];
            if (LoadMyStringW(ctx, ctx->host.libraryModule, MSG_INVALID_SHORTCUT_LNK_FILE, buf, 256) <= 0) buf[0] = 0;
            text.assign(reinterpret_cast<const C*>(buf));
        }
    } else if (code != 0) {
        C* m = w->message;
        m[0] = 0;
        if (SysMessageT(DWORD(code), m, kMessage)) {
            // The command is put in for %1 by hand: the system text is never
            // read as a format.
            std::basic_string<C> s = m;
            size_t at;
            while ((at = s.find(T_("%1"))) != std::basic_string<C>::npos) s.replace(at, 2, command);
            while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
            if (code == 740 /* elevation required */ && !s.empty()) {
                C module[MAX_PATH] = {0};
                ModuleNameT(module, MAX_PATH);
                s += T_("  ");
                s += module;
                s += T_(" does not have sufficient elevation to run ");
                s += command;
                s += T_(".  Use ShellExecute?");
            }
            text = s;
        }
    }
    // Without a reason text the error set by the caller stands alone, with no empty heading added
    // to it.
    if (text.empty()) return;
    std::basic_string<C> all;
    if (sizeof(C) == 1) {
        all.assign(reinterpret_cast<const C*>(MessageText(ctx, MSG_WINEXEC_ERROR)));
    } else {
        wchar_t buf[64];
        if (LoadMyStringW(ctx, ctx->host.libraryModule, MSG_WINEXEC_ERROR, buf, 64) <= 0) buf[0] = 0;
        all.assign(reinterpret_cast<const C*>(buf));
    }
    // The reason goes on an indented line under the heading and is added to the error information,
    // so SetError must have run first, as it does in RunShellT.
    all += T_("\n\n    ");
    all += text;
    if (sizeof(C) == 1) ErrorInfoAppend(ctx, reinterpret_cast<const char*>(all.c_str()));
    else ErrorInfoAppendW(ctx, reinterpret_cast<const wchar_t*>(all.c_str()));
}

template <class C> int RunShellT(ScriptContext* ctx, const RunOptionsT<C>& o) {
    // BiPrint passes 583 and so lands here as a print request. The wait value is checked only for
    // launches.
    bool print = o.id != 624 && o.id != 630 && o.id != 632;
    int wait = o.wait;
    if (!print) {
        if (wait < 33 || wait > 36) {
            SetError(ctx, MSG_EXECUTE_FUNCTION_ERROR_WAIT_PARAMETER_BAD);
            return 0;
        }
    }
    // Only 34 and 36 block. 33 and 35 return as soon as the start is done.
    bool waitFlag = !print && (wait == 34 || wait == 36);
    int show = ShowCommand(o.display);
    if (show < 0) {
        SetError(ctx, MSG_EXECUTE_FUNCTION_ERROR_DISPLAY_TYPE);
        return 0;
    }
    // This value is what a script finds as exit code if nothing is waited for or the start fails.
    ctx->settings.runExitCode = 99999;
    StartSound(ctx, show);
    // Both null and empty mean no folder was given; Windows then uses the current one.
    const C* dir = o.directory && *o.directory ? o.directory : nullptr;
    const C* program = o.program ? o.program : T_("");
    const C* params = o.params ? o.params : T_("");

    if (print) {
        // Print (ANSI only) goes through the shell's "print" verb.
        const char* file = reinterpret_cast<const char*>(program);
        INT_PTR r = INT_PTR(ShellExecuteA(ctx->host.hostWindow, "print", file, "",
                                          reinterpret_cast<const char*>(dir), show));
        // ShellExecute reports success with a value above 32; lower values are error codes for
        // ShellResultError.
        if (r > 32) return 1;
        SetError(ctx, ShellResultError(ctx, r));
        return 0;
    }

    // From here on, each way out has to unlock and free this block: the shortcut return, the
    // failure and the normal end.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(RunWork<C>));
    RunWork<C>* w = block ? static_cast<RunWork<C>*>(GlobalLock(block)) : nullptr;
    if (!w) {
        if (block) GlobalFree(block);
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    auto si = MakeStartInfo<C>(show);
    PROCESS_INFORMATION pi = {};
    DWORD flags = DWORD(ctx->settings.runCreationFlags);
    // The command is copied to work before each try, since process creation may alter its text and
    // the original is needed for the error report. The error code is fetched at once, before
    // another call can replace it.
    auto attempt = [&](const C* command, DWORD* code) {
        Copy(w->work, command);
        BOOL ok = ProcessCreateT(ctx, w->work, flags, dir, &si, &pi, o.user, o.domain, o.password, o.logonFlags);
        *code = ok ? 0 : GetLastError();
        return ok != FALSE;
    };
    bool started = false;
    HANDLE process = nullptr;
    DWORD startResult = 0;
    DWORD codeApp = 0, codeQuoted = 0, codeUnquoted = 0, codeClass = 0, last = 0;
    int codeShortcut = 0;
    bool madeApp = false, madeUnquoted = false, madeClass = false;

    // 1. The App Paths registration, with its "Path" value in front of PATH
    // for the time of the attempt.
    C registered[kCmd];
    // The first character is tested as well because a text too long for the buffer gives a
    // positive size with an empty result.
    if (AppPathsLookupT(ctx, program, registered, kCmd, 0) > 0 && registered[0]) {
        madeApp = true;
        QuotedCommand(w->appPaths, registered, params);
        std::vector<C> oldPath;
        bool changed = false;
        int need = AppPathsLookupT<C>(ctx, program, nullptr, 0, 1);
        if (need > 0) {
            // The first call measured the value with its terminator; the buffer is made slightly
            // larger and the second call fills it.
            std::vector<C> value(need + 2, 0);
            if (AppPathsLookupT(ctx, program, value.data(), need + 1, 1) > 0 && value[0]) {
                std::basic_string<C> v = value.data();
                // The closing semicolon separates the value from the old PATH placed behind it.
                if (v.back() != ';') v += C(';');
                DWORD n = GetEnvT(T_("PATH"), nullptr, 0);
                if (n) {
                    oldPath.assign(n + 1, 0);
                    GetEnvT(T_("PATH"), oldPath.data(), n + 1);
                    // Checks whether PATH already begins with this value, looking at no more than
                    // 2049 characters. With value C:\App; and PATH C:\App;C:\Windows, the first 7
                    // characters agree and PATH stays as it is.
                    size_t cmp = v.size() < 2049 ? v.size() : 2049;
                    if (Len(oldPath.data()) < cmp || NICmp(oldPath.data(), v.c_str(), cmp) != 0) {
                        // A leading semicolon of the old PATH is skipped, since the value in front
                        // already ends in one.
                        const C* rest = oldPath[0] == ';' ? oldPath.data() + 1 : oldPath.data();
                        changed = SetEnvT(T_("PATH"), (v + rest).c_str()) != FALSE;
                    }
                }
            }
        }
        started = attempt(w->appPaths, &codeApp);
        last = codeApp;
        // PATH belongs to the whole host process, so it is put back right after the attempt,
        // started or not. The new process has its own copy of the environment by then.
        if (changed) SetEnvT(T_("PATH"), oldPath.data());
    }
    // 2. The program in quotes.
    if (!started) {
        // Made after any failure of the first attempt, or when there was no registration.
        QuotedCommand(w->quoted, program, params);
        started = attempt(w->quoted, &codeQuoted);
        last = codeQuoted;
    }
    // 3. Unquoted, on the oldest shells only.
    if (!started && !g_win.newerShell && codeQuoted == ERROR_FILE_NOT_FOUND && program[0] != '"') {
        // Reached only when the quoted form was reported as not found. Without quotes, Windows
        // works out for itself where the program name ends.
        madeUnquoted = true;
        Copy(w->unquoted, program);
        if (*params) {
            Append(w->unquoted, T_(" "));
            Append(w->unquoted, params);
        }
        started = attempt(w->unquoted, &codeUnquoted);
        last = codeUnquoted;
    }
    // 4. A document: the open command of its file class, or the program the
    // shell associates with it.
    const C* ext = ExtensionOf(program);
    // This error means that the file was found but is not a program, which is what a document
    // gives. Without an extension there is no class to look up.
    if (!started && last == ERROR_BAD_EXE_FORMAT && ext) {
        std::basic_string<C> dotExt = T_(".");
        // Stops at a quote, because the extension of a quoted program still has the closing quote
        // behind it.
        for (const C* e = ext; *e && *e != '"'; ++e) dotExt += *e;
        std::vector<C> scratch(kCmd, 0);
        C* command = scratch.data();
        std::basic_string<C> exe, args;
        bool have = false;
        if (AssocOpenCommandT(dotExt.c_str(), command, kCmd)) {
            // Splits the registered command into executable and template. "C:\Apps\view.exe" /o
            // "%1" gives the quoted path and /o "%1", so the document C:\d\a.txt leads to the
            // arguments /o "C:\d\a.txt".
            const C* c = command;
            const C* split;
            if (*c == '"') {
                // A quoted executable ends after its closing quote.
                const C* close = c + 1;
                while (*close && *close != '"') ++close;
                // If the closing quote is missing, the whole command is taken as the executable
                // and the template is empty.
                split = *close ? close + 1 : close;
            } else {
                split = c;
                while (*split && *split != ' ') ++split;
            }
            exe.assign(c, split);
            const C* tmpl = split;
            while (*tmpl == ' ') ++tmpl;
            bool hasOne = false;
            for (const C* t = tmpl; *t; ++t)
                if (t[0] == '%' && t[1] == '1') hasOne = true;
            if (hasOne) {
                std::vector<C> filled(kCmd, 0);
                CommandTemplateFillT(ctx, tmpl, program, params, filled.data(), kCmd);
                args = filled.data();
            } else {
                // A template without %1 has no place for the document, so the arguments are just
                // the document in quotes.
                args = T_("\"");
                args += program;
                args += T_("\"");
            }
            have = true;
        } else {
            C found[MAX_PATH] = {0};
            // FindExecutable, like ShellExecute, reports success with a value above 32.
            if (INT_PTR(FindExeT(program, dir, found)) > 32 && found[0]) {
                exe = found;
                args = program;
                if (*params) {
                    args += T_(" ");
                    args += params;
                }
                have = true;
            }
        }
        if (have) {
            madeClass = true;
            Copy(w->fileClass, exe.c_str());
            Append(w->fileClass, T_(" "));
            Append(w->fileClass, args.c_str());
            started = attempt(w->fileClass, &codeClass);
            // The code of this attempt now decides whether the shortcut and shell step below is
            // tried.
            last = codeClass;
        }
    }
    // 5. A shortcut in the search path, then the shell itself.
    if (!started && g_win.newerShell && (last == ERROR_FILE_NOT_FOUND || last == ERROR_BAD_EXE_FORMAT)) {
        C found[MAX_PATH];
        // The extension is added only to a name without one: notes finds notes.lnk, while
        // notes.doc finds the document itself. That document can't be read as a shortcut, so
        // RunShortcutT answers -1 and the shell gets it next.
        DWORD n = SearchPathT(program, T_(".LNK"), found, MAX_PATH);
        if (n && n < MAX_PATH) {
            Copy(w->shortcut, found);
            C command[kCmd] = {0};
            codeShortcut = RunShortcutT(ctx, found, params, dir, waitFlag, &startResult, command, kCmd);
            // RunShortcutT has already waited, stored the exit code and closed its handles, so the
            // result is returned here without the common ending.
            if (codeShortcut == 0) {
                GlobalUnlock(block);
                GlobalFree(block);
                return wait == 35 ? int(startResult) : wait == 36 ? ctx->settings.runExitCode : 1;
            }
            n = SearchPathT(program, T_(".LNK"), found, MAX_PATH);
            if (n && n < MAX_PATH) {
                typename ExecInfo<C>::type info;
                memset(&info, 0, sizeof info);
                info.cbSize = sizeof info;
                // The first flag asks for a process handle to wait on, which must then be closed
                // here. The second stops the shell from showing its own message box, as errors are
                // reported through the context.
                info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
                info.hwnd = ctx->host.hostWindow;
                info.lpFile = found;
                info.lpParameters = params;
                info.lpDirectory = dir;
                info.nShow = show;
                if (ShellExecuteExT(&info)) {
                    started = true;
                    // The shell gives no process id here, so a call with wait 35 returns 1 on this
                    // path.
                    startResult = 1;
                    process = info.hProcess;
                }
            }
        }
    }
    // Covers the attempts made through process creation. A process started by the shell has its
    // handle set above or has none.
    if (started && !process && pi.hProcess) {
        process = pi.hProcess;
        startResult = pi.dwProcessId;
    }
    if (!started) {
        // The error comes first, since ExplainFailure only adds detail to it. With errorMode 0 no
        // detail is built.
        SetError(ctx, MSG_WINEXEC_FUNCTION_FAILED);
        if (ctx->err.errorMode != 0)
            ExplainFailure(ctx, w, program, codeApp, madeApp, codeQuoted, codeUnquoted, madeUnquoted, codeClass,
                           madeClass, codeShortcut);
        GlobalUnlock(block);
        GlobalFree(block);
        return 0;
    }
    // The block is no longer needed and goes before the wait, which may last as long as the
    // program does.
    GlobalUnlock(block);
    GlobalFree(block);
    AfterStart(ctx, process, waitFlag);
    // pi stays zero unless process creation filled it, so the thread handle is closed only for
    // that kind of start.
    if (pi.hThread) CloseHandle(pi.hThread);
    if (process) CloseHandle(process);
    return wait == 35 ? int(startResult) : wait == 36 ? ctx->settings.runExitCode : 1;
}

// ---- Built-ins.

struct RunForm {
    int id, display, wait;
};
// Pairs of built-ins that differ only in waiting: 623 and 631 both show a normal window, but only
// 631 waits. The columns are id, display and wait, with the values that ShowCommand and RunShellT
// accept.
const RunForm kRunForms[] = {{623, 2, 33}, {631, 2, 34}, {626, -1, 33}, {627, -1, 34},
                             {628, 1, 33}, {629, 1, 34}, {633, 3, 33}, {634, 3, 34}};

template <class C> const C* TextArg(ScriptContext* ctx, ArgumentPack* pack, int j);
// A missing argument becomes an empty text, so callers can read the first character without a null
// test. The wide twin does the same.
template <> const char* TextArg<char>(ScriptContext* ctx, ArgumentPack* pack, int j) {
    const char* s = ArgText(ctx, pack, j);
    return s ? s : "";
}
template <> const wchar_t* TextArg<wchar_t>(ScriptContext* ctx, ArgumentPack* pack, int j) {
    const wchar_t* s = ArgWide(ctx, pack, j);
    return s ? s : L"";
}

template <class C> int RunCall(ScriptContext* ctx, int id, ArgumentPack* pack) {
    RunOptionsT<C> o = {};
    o.logonFlags = -1;
    o.program = TextArg<C>(ctx, pack, 1);
    o.params = TextArg<C>(ctx, pack, 2);
    o.directory = T_("");
    // The fixed forms run under 630, because their own ids would be taken for a print request in
    // RunShellT.
    o.id = 630;
    // 630 takes folder, display and wait from arguments 3 to 5. 624 has no folder, so its display
    // and wait are arguments 3 and 4.
    if (id == 630) {
        o.directory = TextArg<C>(ctx, pack, 3);
        o.display = ArgInt(pack, 4);
        o.wait = ArgInt(pack, 5);
    } else if (id == 624) {
        o.id = 624;
        o.display = ArgInt(pack, 3);
        o.wait = ArgInt(pack, 4);
    } else {
        // An id that isn't in the table leaves wait at 0, which RunShellT refuses with an error.
        for (const RunForm& f : kRunForms)
            if (f.id == id) {
                o.display = f.display;
                o.wait = f.wait;
            }
    }
    return RunShellT(ctx, o);
}


// ---- The older launcher of DLLServices (ANSI only).

int ProgramWaitExit(ScriptContext* ctx, const char* command, int show, bool wait) {
    if (StartProgramT<char>(ctx, command, nullptr, show, wait, nullptr) != 0) {
        SetError(ctx, MSG_WINEXEC_FUNCTION_FAILED);
        return 0;
    }
    // Any value above 32 would do, because StartWithWaitCursor tests for that, in the manner of
    // the old Windows launch calls.
    return 100;
}

bool IsProgramExtension(const char* ext) {
    // Expects the extension without its dot; case doesn't matter.
    return !lstrcmpiA(ext, "EXE") || !lstrcmpiA(ext, "COM") || !lstrcmpiA(ext, "BAT") || !lstrcmpiA(ext, "PIF");
}

// Starts a command under the wait cursor; 1 when it started.
int StartWithWaitCursor(ScriptContext* ctx, const char* command, int show, bool wait) {
    // The cursor is kept in the context while messages are pumped, and the saved one is put back
    // whether or not the start worked.
    HCURSOR saved = ctx->run.currentCursor;
    ctx->run.currentCursor = ctx->run.waitCursor;
    WaitWithPump(ctx, 20);
    PumpMessages(ctx);
    if (ctx->run.currentCursor) SetCursor(ctx->run.currentCursor);
    int r = ProgramWaitExit(ctx, command, show, wait);
    ctx->run.currentCursor = saved;
    WaitWithPump(ctx, 20);
    PumpMessages(ctx);
    if (saved) SetCursor(saved);
    return r > 32 ? 1 : 0;
}

}  // namespace

// Splits the text into name, extension and rest. A program is started directly; for a document the
// command comes from the EXTENSIONS section of the Windows profile. Example: report.exe /p gives
// name report. with its dot, extension exe and rest /p. Returns 1 when something was started,
// otherwise 0.
int RunAssociated(ScriptContext* ctx, int show, const char* text, int programFlag, int wait) {
    if (!text || !*text) return 0;
    size_t len = strlen(text);
    // The dot: the last '.', unless none or it lies before the last separator.
    size_t dot = len;
    for (size_t i = 0; i < len; ++i) {
        // dot equal to len stands for no dot. A separator after the dot resets it, so a dot in a
        // folder name isn't taken for the start of an extension.
        if (text[i] == '.') dot = i;
        else if (IsSep(text[i]) && dot != len && dot < i) dot = len;
    }
    std::string name, ext;
    size_t pos = 0;
    bool blank = false;
    size_t nameEnd = dot < len ? dot + 1 : len;
    for (; pos < nameEnd; ++pos) {
        if (text[pos] == ' ') {
            // A blank before the dot ends the name, and no extension is read. The blank itself
            // stays at the front of the rest.
            blank = true;
            break;
        }
        name += text[pos];
    }
    if (!blank && dot < len) {
        for (int k = 0; k < 4 && pos < len; ++k) {
            if (IsDBCSLeadByte(BYTE(text[pos]))) {
                // A double-byte character uses two of the four places for the extension, so it
                // isn't begun in the last one.
                if (k == 3 || pos + 1 >= len) break;
                ext += text[pos++];
                ext += text[pos++];
                ++k;
                continue;
            }
            // After three characters, one blank is taken as the end of the extension and skipped.
            // Otherwise a fourth character is read, as in html.
            if (k == 3 && text[pos] == ' ') {
                ++pos;
                break;
            }
            ext += text[pos++];
        }
    }
    std::string rest = text + pos;
    bool wantsWait = wait != 0;
    if (IsProgramExtension(ext.c_str()) || (ext.empty() && programFlag)) {
        // A bare name counts as a program only if programFlag is set: notepad becomes notepad.EXE.
        // The name has no dot at its end in this case, so the dot is added here.
        if (ext.empty()) ext = ".EXE";
        std::string command = name + ext + " " + rest;
        return StartWithWaitCursor(ctx, command.c_str(), show, wantsWait);
    }
    char assoc[TEXTBUF] = {0};
    if (!GetProfileStringA("EXTENSIONS", ext.c_str(), "", assoc, sizeof assoc) || !assoc[0]) {
        GetProfileStringA("EXTENSIONS", "*", "", assoc, sizeof assoc);
        // The general entry named by a star holds only a program, so the document mark is added:
        // view.exe with extension dat becomes view.exe ^.dat.
        std::string star = std::string(assoc) + " ^." + ext;
        lstrcpynA(assoc, star.c_str(), sizeof assoc);
    }
    if (strlen(assoc) < 6) {
        SetError(ctx, MSG_WINEXEC_NO_APPLICATION_DEFINED_FOR_DATA_FILE);
        return 0;
    }
    // The text up to its first dot replaces each ^ mark. With the entry notepad.exe ^.txt, the
    // document notes.txt gives notepad.exe notes.txt.
    std::string stem(text, strcspn(text, "."));
    std::string filled;
    for (const char* a = assoc; *a; ++a) {
        if (*a == '^') filled += stem;
        else filled += *a;
    }
    if (filled.size() > 2049) filled.resize(2049);
    // Leading blanks must go, or the split at the first blank would give an empty program name.
    size_t b = filled.find_first_not_of(' ');
    filled = b == std::string::npos ? "" : filled.substr(b);
    size_t split = filled.find(' ');
    std::string program = filled.substr(0, split), args = split == std::string::npos ? "" : filled.substr(split + 1);
    std::string pext;
    bool collecting = false;
    for (char c : program) {
        if (c == '.') {
            collecting = true;
            pext.clear();
        } else if (c == '\\') {
            // A backslash drops what was collected, so in C:\a.b\edit.exe only exe remains.
            collecting = false;
            pext.clear();
        } else if (collecting && pext.size() < 5) {
            pext += c;
        }
    }
    // Also catches the case without any profile entry: the command is then just the document, such
    // as notes.dat, whose extension is not that of a program.
    if (!IsProgramExtension(pext.c_str())) {
        SetError(ctx, MSG_WINEXEC_NO_APPLICATION_DEFINED_FOR_DATA_FILE);
        return 0;
    }
    std::string command = program + " " + args;
    return StartWithWaitCursor(ctx, command.c_str(), show, wantsWait);
}

// ---- Process creation as the current user.

BOOL ProcessCreateA(ScriptContext* ctx, char* commandLine, DWORD flags, const char* directory, STARTUPINFOA* si,
                    PROCESS_INFORMATION* pi, const char* user, const char* domain, const char* password,
                    int logonFlags) {
    // Any value but -1 asks for a start under the given user, domain and password.
    if (logonFlags != -1) return ProcessCreateLogonA(ctx, commandLine, flags, directory, si, pi, user, domain,
                                                     password, logonFlags);
    HANDLE token = ctx->extend.runAsToken;
    // With no run-as token the program starts as the current user. It gets no inherited handles,
    // and the null environment gives it a copy of the host's.
    if (!token) return CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, flags, nullptr, directory, si, pi);
    char desktop[] = "winsta0\\default";
    if (ctx->extend.runAsFlags & 1) {
        // The desktop name sits in a local array, as the start-up record wants writable text. It
        // is valid only until this function returns.
        si->lpDesktop = desktop;
        flags |= CREATE_NEW_CONSOLE;
    }
    BOOL ok = CreateProcessAsUserA(token, nullptr, commandLine, nullptr, nullptr, FALSE, flags, nullptr, directory,
                                   si, pi);
    DWORD e = GetLastError();
    // The caller may use the same record for its next attempt, and a pointer to the local array
    // would then be stale. The last error is kept across the clean-up because callers read it
    // after a failure.
    si->lpDesktop = nullptr;
    SetLastError(e);
    return ok;
}

BOOL ProcessCreateW(ScriptContext* ctx, wchar_t* commandLine, DWORD flags, const wchar_t* directory,
                    STARTUPINFOW* si, PROCESS_INFORMATION* pi, const wchar_t* user, const wchar_t* domain,
                    const wchar_t* password, int logonFlags) {
    // The same three choices as in ProcessCreateA. The command line must be writable memory, since
    // CreateProcessW may change it during the call; callers here pass a copy.
    if (logonFlags != -1) return ProcessCreateLogonW(ctx, commandLine, flags, directory, si, pi, user, domain,
                                                     password, logonFlags);
    HANDLE token = ctx->extend.runAsToken;
    if (!token) return CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, flags, nullptr, directory, si, pi);
    wchar_t desktop[] = L"winsta0\\default";
    if (ctx->extend.runAsFlags & 1) {
        si->lpDesktop = desktop;
        flags |= CREATE_NEW_CONSOLE;
    }
    BOOL ok = CreateProcessAsUserW(token, nullptr, commandLine, nullptr, nullptr, FALSE, flags, nullptr, directory,
                                   si, pi);
    DWORD e = GetLastError();
    // Cleared for the same reason as in the ANSI twin: RunShellT reuses one record for all its
    // attempts.
    si->lpDesktop = nullptr;
    SetLastError(e);
    return ok;
}

int ProgramSearchPathA(ScriptContext* ctx, const char* p, const char* r, const char* e) {
    return ProgramSearchPathT(ctx, p, r, e);
}
int ProgramSearchPathW(ScriptContext* ctx, const wchar_t* p, const wchar_t* r, const wchar_t* e) {
    return ProgramSearchPathT(ctx, p, r, e);
}
void CommandTemplateFillA(ScriptContext* ctx, const char* t, const char* d, const char* p, char* o, int n) {
    CommandTemplateFillT(ctx, t, d, p, o, n);
}
void CommandTemplateFillW(ScriptContext* ctx, const wchar_t* t, const wchar_t* d, const wchar_t* p, wchar_t* o,
                          int n) {
    CommandTemplateFillT(ctx, t, d, p, o, n);
}
int PathFileNamePart(const char* path, const char** name) { return PathFileNamePartT(path, name); }
int AppPathsLookupA(ScriptContext* ctx, const char* p, char* o, int s, int w) { return AppPathsLookupT(ctx, p, o, s, w); }
int AppPathsLookupW(ScriptContext* ctx, const wchar_t* p, wchar_t* o, int s, int w) {
    return AppPathsLookupT(ctx, p, o, s, w);
}

void BiRun(BUILTIN_ARGS) {
    // The wide flag picks the character type once, here; everything below it runs in that type.
    SetResultInt(result, wide ? RunCall<wchar_t>(ctx, id, pack) : RunCall<char>(ctx, id, pack));
}

void BiRunWithLogon(BUILTIN_ARGS) {
    // Refused before any argument is read, and the result is not set.
    if (!g_win.isNt5) {
        SetError(ctx, MSG_RUNWITHLOGON_FUNCTION_NOT_SUPPORTED_IN_THIS);
        return;
    }
    RunOptionsT<wchar_t> o = {};
    o.program = TextArg<wchar_t>(ctx, pack, 1);
    o.params = TextArg<wchar_t>(ctx, pack, 2);
    o.directory = TextArg<wchar_t>(ctx, pack, 3);
    o.display = ArgInt(pack, 4);
    o.wait = ArgInt(pack, 5);
    // Marks the call as a launch, so RunShellT checks the wait value and doesn't print.
    o.id = 632;
    o.user = TextArg<wchar_t>(ctx, pack, 6);
    o.domain = TextArg<wchar_t>(ctx, pack, 7);
    o.password = TextArg<wchar_t>(ctx, pack, 8);
    o.logonFlags = ArgInt(pack, 9);
    SetResultInt(result, RunShellT(ctx, o));
}

void BiPrint(BUILTIN_ARGS) {
    RunOptionsT<char> o = {};
    o.program = TextArg<char>(ctx, pack, 1);
    o.params = "";
    o.directory = TextArg<char>(ctx, pack, 2);
    o.display = ArgInt(pack, 3);
    o.wait = ArgInt(pack, 4);
    // Not one of the launch ids, so RunShellT uses the print verb and neither checks nor uses the
    // wait value.
    o.id = 583;
    o.logonFlags = -1;
    SetResultInt(result, RunShellT(ctx, o));
}

void BiShellExecute(BUILTIN_ARGS) {
    const char* program = TextArg<char>(ctx, pack, 1);
    if (!*program) {
        SetError(ctx, MSG_SHELLEXECUTE_ERROR_LAUNCHING_SPECIFIED_FILE);
        return;
    }
    int show;
    // Differs from ShowCommand: 2 maps to SW_SHOW, and an unknown number falls back to a normal
    // window instead of an error.
    switch (ArgInt(pack, 4)) {
    case -1: show = SW_HIDE; break;
    case 1: show = SW_MINIMIZE; break;
    case 2: show = SW_SHOW; break;
    case 3: show = SW_SHOWMAXIMIZED; break;
    case 4: show = SW_SHOWNOACTIVATE; break;
    default: show = SW_SHOWNORMAL; break;
    }
    const char* verb = TextArg<char>(ctx, pack, 5);
    // An empty verb is passed as null, which makes the shell use the default action of the file
    // type.
    INT_PTR r = INT_PTR(ShellExecuteA(ctx->host.hostWindow, *verb ? verb : nullptr, program,
                                      TextArg<char>(ctx, pack, 2), TextArg<char>(ctx, pack, 3), show));
    // Failure is reported only through the result 0; no error is set for it here.
    SetResultInt(result, r > 32 ? 1 : 0);
}
