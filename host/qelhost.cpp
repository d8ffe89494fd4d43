// qelhost.cpp: the test host. It loads qlsprc32.dll the way a host program
// does, prepares one processor instance, runs script files through it,
// offers a few host functions (echo and friends) to the scripts, and reports
// the outcome on standard output and in its exit status.
//
//   qelhost [options] SCRIPTFILE...
//     --quiet LOGFILE   quiet mode on, boxes and errors go to LOGFILE
//     --print NAMES     after the runs print variables (comma list, or *)
//     --answer SPEC     answer for the next box: a control's caption (without
//                       "&" and case) or #id; "-" only records the box; an
//                       empty SPEC takes the default button (repeatable, used
//                       in order; without one left: the default button, else
//                       OK, else Cancel); "STEP;...;LAST" first carries out
//                       the steps in order: CAPTION or #id presses a button,
//                       #id=TEXT sets an edit field's text, #id+TEXT types
//                       it key by key, !KEY posts a key (!F5, !x) to the
//                       focus, #id:ITEM chooses a list item; then LAST
//                       answers as above
//     --timeout SECS    end with TIMEOUT and status 3 after SECS (default 60;
//                       0 = no limit)
//     --runs N          run the script files N times in one instance
//     --result          print RESULT n after each run
//     --time            write TIME seconds on standard error after each run:
//                       the run's own time, from reading the script file to
//                       the processor's return (for the benchmarks, which
//                       leave out the start of the host and of Wine so)
//     --hooks BITS      the host hook bits (DLLServices service 3); each hook
//                       call is printed as HOOK code first-text
//     --dll PATH        load another processor DLL
//     --interface WORD  the interface word of the handshake (default 0x1300)
// Host functions for scripts (the table is below): echo(text), echon(text)
// (no line end), hostversion(), hostping(texts...), hostargs(any...) (shows
// the argument records), hostanswer(rc, flags, value) (answers exactly so),
// hostservice(service, s1, s2, n, data) (DLLServices; "<buf>" = a buffer),
// hostrun(command line) (starts a program for a window test; its process id),
// hostmenuwindow(title) (a window of the host with a menu; its handle).
// Several script files run in order in the same instance (variables and
// other state carry over); --runs repeats the whole list.
// Output lines of the host itself: BOX title | texts... (each box, as the
// watcher answers it), NOANSWER, FILE(LINE): ERROR n: text (a run that
// ended with an error; FILE: ERROR n: text when no line is known), RESULT n, HOOK code text, name=value (--print), FAIL what,
// TIMEOUT, CRASH.
// Exit status: 0 normal end, 1 a run ended with an error, 2 the host could
// not load, prepare or start, 3 timeout, 4 crash.
#include "host/host.h"
#include "message_ids.h"  // generated: the control codes of the error word

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

namespace {

CRITICAL_SECTION g_outputLock;
bool             g_lineOpen = false;  // the last text written did not end a line

struct OutputLockInit {
    OutputLockInit() { InitializeCriticalSection(&g_outputLock); }
} g_outputLockInit;

}  // namespace

namespace {

void WriteLocked(const std::string& utf8) {
    if (utf8.empty()) return;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        // A console takes wide text; bytes would go through the OEM code page.
        std::wstring wide = Utf8ToWide(utf8);
        DWORD written = 0;
        WriteConsoleW(out, wide.data(), DWORD(wide.size()), &written, nullptr);
    } else {
        const char* p = utf8.data();
        DWORD left = DWORD(utf8.size());
        while (left) {
            DWORD written = 0;
            if (!WriteFile(out, p, left, &written, nullptr) || written == 0) break;
            p += written;
            left -= written;
        }
        FlushFileBuffers(out);
    }
    g_lineOpen = utf8.back() != '\n';
}

}  // namespace

void HostWrite(const std::string& utf8) {
    EnterCriticalSection(&g_outputLock);
    WriteLocked(utf8);
    LeaveCriticalSection(&g_outputLock);
}

void HostWriteLine(const std::string& utf8) { HostWrite(utf8 + "\n"); }

void HostReport(const std::string& utf8) {
    EnterCriticalSection(&g_outputLock);
    WriteLocked((g_lineOpen ? "\n" : "") + utf8 + "\n");
    LeaveCriticalSection(&g_outputLock);
}

std::string WideToUtf8(const wchar_t* text, int length) {
    if (!text) return std::string();
    if (length < 0) length = lstrlenW(text);
    if (length == 0) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], n, nullptr, nullptr);
    return out;
}

std::string AnsiToUtf8(const char* text, int length) {
    if (!text) return std::string();
    if (length < 0) length = lstrlenA(text);
    if (length == 0) return std::string();
    int n = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, length, &wide[0], n);
    return WideToUtf8(wide.c_str(), n);
}

std::wstring Utf8ToWide(const std::string& text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n);
    return out;
}

std::string WideToAnsi(const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string ShowLineEnds(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out += "\\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

void HostAbort(UINT status) {
    EnterCriticalSection(&g_outputLock);  // no line is cut off by the end
    EndTestPrograms();
    TerminateProcess(GetCurrentProcess(), status);
    ExitProcess(status);
}

// ---------------------------------------------------------------------------
// The processor's interface
// ---------------------------------------------------------------------------

namespace {

#pragma pack(push, 4)

// One row of the host function table (the processor's keyword row layout).
struct KeywordRow {
    uint32_t id;
    uint32_t kind;
    uint32_t argLow;
    uint32_t argHigh;
    uint32_t counts;
    uint16_t nameLen;
    char     name[34];
};

// One argument (and the answer record) of a host function call.
struct HostArg {
    uint8_t     variant[16];
    double      fval;
    int32_t     ival;
    uint32_t    flags;
    const void* text;
    uint32_t    unused;
};

// The record that describes the committed part of the string-heap region.
struct HostHeapInfo {
    uint8_t  flag;
    uint8_t  pad[7];
    void*    committedBase;
    uint8_t  pad2[420 - 12];
    uint32_t committedSize;
};

// One entry of the variable table.
struct VarEntryView {
    uint8_t  value[28];
    uint32_t type;
    uint8_t  more[12];
    char     name[31];
    uint8_t  marks;
};

#pragma pack(pop)

static_assert(sizeof(KeywordRow) == 56, "keyword row layout");
static_assert(sizeof(HostArg) == 40, "argument record layout");
static_assert(offsetof(HostArg, ival) == 24 && offsetof(HostArg, text) == 32, "argument record layout");
static_assert(offsetof(HostHeapInfo, committedSize) == 420, "heap record layout");
static_assert(sizeof(VarEntryView) == 76 && offsetof(VarEntryView, name) == 44, "variable entry layout");

enum : uint32_t {
    ARG_INT = 1,
    ARG_TEXT = 2,
    ARG_FLOAT = 0x20,
    ARG_WIDE = 0x80,
    ARG_ARRAY = 0x100,
    ARG_COM = 0x200,
    ARG_WIDE_AT_24 = 0x1000,
};

// ArgTypeCodes of host function arguments.
enum : uint32_t { CODE_INT = 0, CODE_TEXT = 1, CODE_ANY = 15 };

typedef int(__stdcall* ZolvarAnswerFn)(int rc, int reserved, void* services, HostArg* value);
typedef int(__stdcall* HostCallbackFn)(HWND owner, HINSTANCE hostModule, uint32_t tag, int32_t code,
                                       void* answer, void* services, void* slotData, void* records,
                                       int32_t count, void* last);
typedef int(__cdecl* DoDaDllInitFn)(HWND window, HGLOBAL context, int32_t a, int16_t operation, int32_t b,
                                    const char* text1, const char* text2);
typedef int(__cdecl* ProcessDaBatBufferFn)(HWND window, HGLOBAL context, HGLOBAL script,
                                           HostCallbackFn callback, KeywordRow* functionTable);
typedef int(__cdecl* DLLServicesFn)(HGLOBAL context, int service, const char* s1, const char* s2,
                                    int32_t n, int32_t data);

constexpr int32_t  kInterfaceWord = 0x1300;
constexpr int      kHandshakeAnswer = 65228;
constexpr int      kVarEntrySize = 76;
constexpr DWORD    kContextSize = 64652;
constexpr uint16_t kTableCapacity = 4000;
constexpr SIZE_T   kHeapReserve = 256u << 20;
constexpr SIZE_T   kHeapCommit = 1u << 20;
constexpr char     kHostText[] = "QEL test host";
constexpr char     kHostVersion[] = "QEL Test Host 1.0";

struct Processor {
    HMODULE              module = nullptr;
    DoDaDllInitFn        init = nullptr;
    ProcessDaBatBufferFn run = nullptr;
    DLLServicesFn        services = nullptr;
    HWND                 window = nullptr;
    HGLOBAL              context = nullptr;
    HGLOBAL              table = nullptr;
    void*                heap = nullptr;
    HostHeapInfo         heapInfo = {};
    bool                 initialised = false;  // operation 1 succeeded: 99 is due
};

Processor g_proc;
bool g_printHooks = false;

// ---------------------------------------------------------------------------
// Host functions offered to scripts
// ---------------------------------------------------------------------------

struct HostCall {
    HostArg*       args;
    int            count;
    ZolvarAnswerFn answer;
    void*          services;
};

typedef int (*HostFunctionFn)(HostCall& call);

// An argument as text: its ANSI text, else its number.
std::string ArgText(const HostCall& call, int i) {
    if (i >= call.count) return std::string();
    const HostArg& a = call.args[i];
    if (a.text && !(a.flags & ARG_ARRAY)) return static_cast<const char*>(a.text);
    char number[64];
    if (a.flags & ARG_INT) {
        snprintf(number, sizeof number, "%ld", long(a.ival));
        return number;
    }
    if (a.flags & ARG_FLOAT) {
        snprintf(number, sizeof number, "%.15g", a.fval);
        return number;
    }
    return std::string();
}

int32_t ArgInt(const HostCall& call, int i) {
    if (i >= call.count) return 0;
    const HostArg& a = call.args[i];
    if (a.flags & ARG_INT) return a.ival;
    if (a.flags & ARG_FLOAT) return int32_t(a.fval);
    return a.text && !(a.flags & ARG_ARRAY) ? atol(static_cast<const char*>(a.text)) : 0;
}

int AnswerInt(HostCall& call, int32_t value) {
    HostArg answer = {};
    answer.flags = ARG_INT;
    answer.ival = value;
    return call.answer(0, 0, call.services, &answer);
}

int AnswerText(HostCall& call, const std::string& text) {
    HostArg answer = {};
    answer.flags = ARG_TEXT;
    answer.text = text.c_str();
    return call.answer(0, 0, call.services, &answer);
}

// hostping([texts...]): a mark in the output (host function 0 is also what
// IntControl 8 calls).
int FnHostPing(HostCall& call) {
    std::string line = "HOSTPING";
    for (int i = 0; i < call.count; ++i) {
        std::string t = ArgText(call, i);
        if (!t.empty()) line += " " + t;
    }
    HostReport(AnsiToUtf8(line.c_str()));
    return AnswerInt(call, 1);
}

// hostversion(): the host's own text (asked for by Version and the trace).
int FnHostVersion(HostCall& call) { return AnswerText(call, kHostVersion); }

int FnEcho(HostCall& call) {
    HostWriteLine(AnsiToUtf8(ArgText(call, 0).c_str()));
    return AnswerInt(call, 1);
}

int FnEchoN(HostCall& call) {
    HostWrite(AnsiToUtf8(ArgText(call, 0).c_str()));
    return AnswerInt(call, 1);
}

// hostargs(any...): shows the argument records as the processor built them.
int FnHostArgs(HostCall& call) {
    char head[32];
    snprintf(head, sizeof head, "ARGS %d", call.count);
    std::string line = head;
    for (int i = 0; i < call.count; ++i) {
        const HostArg& a = call.args[i];
        char part[96];
        snprintf(part, sizeof part, " | 0x%lX", static_cast<unsigned long>(a.flags));
        line += part;
        if (a.flags & ARG_INT) {
            snprintf(part, sizeof part, " int %ld", long(a.ival));
            line += part;
        }
        if (a.flags & ARG_FLOAT) {
            snprintf(part, sizeof part, " float %.15g", a.fval);
            line += part;
        }
        if (a.flags & ARG_ARRAY)
            line += " array";
        else if (a.text)
            line += " \"" + ShowLineEnds(AnsiToUtf8(static_cast<const char*>(a.text))) + "\"";
    }
    HostReport(line);
    return AnswerInt(call, call.count);
}

// hostanswer(rc, flags, value): answers through the answer routine exactly
// as asked, so that scripts see what the processor makes of each answer.
int FnHostAnswer(HostCall& call) {
    int32_t rc = ArgInt(call, 0);
    uint32_t flags = uint32_t(ArgInt(call, 1));
    std::string value = ArgText(call, 2);
    std::wstring wide = Utf8ToWide(AnsiToUtf8(value.c_str()));
    HostArg answer = {};
    answer.flags = flags;
    if (flags & ARG_INT) answer.ival = atol(value.c_str());
    if (flags & ARG_FLOAT) answer.fval = strtod(value.c_str(), nullptr);
    answer.text = (flags & ARG_WIDE) ? static_cast<const void*>(wide.c_str()) : value.c_str();
    if (flags & ARG_WIDE_AT_24) answer.ival = int32_t(reinterpret_cast<intptr_t>(wide.c_str()));
    return call.answer(rc, 0, call.services, &answer);
}

// hostservice(service, s1, s2, n, data): calls DLLServices through the
// services record of the call. A text "<buf>" stands for a 4096-byte
// buffer; with buffers the answer is "result|buffer text...".
int FnHostService(HostCall& call) {
    auto* record = static_cast<uint32_t*>(call.services);
    auto services = reinterpret_cast<DLLServicesFn>(record[4]);
    auto context = reinterpret_cast<HGLOBAL>(record[5]);
    std::string s[2] = {ArgText(call, 1), ArgText(call, 2)};
    std::vector<char> buffers[2];
    const char* texts[2];
    bool anyBuffer = false;
    for (int i = 0; i < 2; ++i) {
        if (s[i] == "<buf>") {
            buffers[i].assign(4096, '\0');
            texts[i] = buffers[i].data();
            anyBuffer = true;
        } else {
            texts[i] = i + 1 < call.count ? s[i].c_str() : nullptr;
        }
    }
    int32_t n = ArgInt(call, 3);
    if (anyBuffer && n <= 0) n = 4096;
    int rc = services(context, ArgInt(call, 0), texts[0], texts[1], n, ArgInt(call, 4));
    if (!anyBuffer) return AnswerInt(call, rc);
    std::string answer = std::to_string(rc);
    for (int i = 0; i < 2; ++i)
        if (!buffers[i].empty()) answer += "|" + std::string(buffers[i].data());
    return AnswerText(call, answer);
}

// hostrun(command line): starts a program for a window test; the process id.
int FnHostRun(HostCall& call) { return AnswerInt(call, StartTestProgram(AnsiToUtf8(ArgText(call, 0).c_str()))); }

// hostmenuwindow(title): a window of the host with a menu; its handle.
int FnHostMenuWindow(HostCall& call) {
    return AnswerInt(call, MakeTestMenuWindow(AnsiToUtf8(ArgText(call, 0).c_str())));
}

struct HostFunction {
    const char*    name;
    uint8_t        required;
    uint8_t        optional;
    uint32_t       argLow;   // ArgTypeCodes of arguments 1..8, argument 1 lowest
    uint32_t       argHigh;  // arguments 9..16
    HostFunctionFn fn;
};

// The host function table: row i is function number i (id 1000 + i). Rows 0
// and 1 have fixed duties for the processor (IntControl 8, Version).
const HostFunction kHostFunctions[] = {
    {"hostping", 0, 5, 0x11111, 0, FnHostPing},
    {"hostversion", 0, 0, 0, 0, FnHostVersion},
    {"echo", 1, 0, CODE_TEXT, 0, FnEcho},
    {"echon", 1, 0, CODE_TEXT, 0, FnEchoN},
    {"hostargs", 0, 16, 0xFFFFFFFF, 0xFFFFFFFF, FnHostArgs},
    {"hostanswer", 3, 0, CODE_INT | CODE_INT << 4 | CODE_TEXT << 8, 0, FnHostAnswer},
    {"hostservice", 1, 4, CODE_INT | CODE_TEXT << 4 | CODE_TEXT << 8 | CODE_INT << 12 | CODE_INT << 16, 0,
     FnHostService},
    {"hostrun", 1, 0, CODE_TEXT, 0, FnHostRun},
    {"hostmenuwindow", 1, 0, CODE_TEXT, 0, FnHostMenuWindow},
};
constexpr int kHostFunctionCount = int(sizeof kHostFunctions / sizeof kHostFunctions[0]);

KeywordRow g_functionRows[kHostFunctionCount + 1];

void BuildFunctionTable() {
    for (int i = 0; i < kHostFunctionCount; ++i) {
        KeywordRow& row = g_functionRows[i];
        const HostFunction& f = kHostFunctions[i];
        row = KeywordRow{};
        row.id = 1000 + i;
        row.kind = 2;  // function
        row.argLow = f.argLow;
        row.argHigh = f.argHigh;
        row.counts = f.required | f.optional << 8;
        row.nameLen = uint16_t(lstrlenA(f.name));
        lstrcpynA(row.name, f.name, sizeof row.name);
    }
    g_functionRows[kHostFunctionCount] = KeywordRow{};
}

// The HostCallback, in the call form of an extender entry.
int __stdcall HostCallback(HWND, HINSTANCE, uint32_t, int32_t code, void* answer, void* services, void*,
                           void* records, int32_t count, void*) {
    HostCall call;
    call.args = static_cast<HostArg*>(records);
    call.count = !records ? 0 : count < 0 ? 5 : std::min<int32_t>(count, 16);
    call.answer = reinterpret_cast<ZolvarAnswerFn>(answer);
    call.services = services;
    if (code < 0) {
        if (g_printHooks)
            HostReport("HOOK " + std::to_string(code) + " " + AnsiToUtf8(ArgText(call, 0).c_str()));
        return 0;
    }
    if (code >= kHostFunctionCount) {
        HostReport("HOST no function number " + std::to_string(code));
        return 0;
    }
    if (!call.answer) {
        HostReport("HOST function " + std::string(kHostFunctions[code].name) + " called without answer routine");
        return 0;
    }
    return kHostFunctions[code].fn(call);
}

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

// Splits a command line by the rules of the C runtime (quotes, and
// backslashes that escape quotes); the program name ends at the first blank
// or closing quote.
std::vector<std::wstring> SplitCommandLine(const wchar_t* p) {
    std::vector<std::wstring> out;
    std::wstring cur;
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') cur += *p++;
        if (*p) ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t') cur += *p++;
    }
    out.push_back(cur);
    for (;;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (!*p) break;
        cur.clear();
        bool quoted = false;
        while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
            if (*p == L'\\') {
                size_t n = 0;
                while (*p == L'\\') ++n, ++p;
                if (*p == L'"') {
                    cur.append(n / 2, L'\\');
                    if (n % 2) cur += *p++;
                } else {
                    cur.append(n, L'\\');
                }
            } else if (*p == L'"') {
                if (quoted && p[1] == L'"') {
                    cur += L'"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                cur += *p++;
            }
        }
        out.push_back(cur);
    }
    return out;
}

struct Options {
    std::wstring              dll;
    bool                      quiet = false;
    std::wstring              quietLog;
    bool                      print = false;
    std::wstring              printNames;
    std::vector<std::wstring> answers;
    DWORD                     timeoutSeconds = 60;
    int                       runs = 1;
    bool                      result = false;
    bool                      time = false;
    int                       hooks = -1;
    int32_t                   interfaceWord = kInterfaceWord;
    std::vector<std::wstring> scripts;
    std::vector<std::wstring> menuFiles;  // menu files loaded after the scripts, in order
    std::vector<long>         menuRuns;   // command ids run from it (0: its leading code)
    std::vector<long>         menuKeys;   // virtual keys given to its hot-key check
    std::vector<std::wstring> menuSelects;  // items whose help line is asked for
};

const char kUsage[] =
    "usage: qelhost [--quiet LOGFILE] [--print NAMES] [--answer SPEC]... [--timeout SECS] "
    "[--runs N] [--result] [--time] [--hooks BITS] [--dll PATH] [--interface WORD] "
    "[--menu FILE [--menu-run ID]... [--menu-key VK]... [--menu-select ITEM]...] SCRIPTFILE...";

bool ParseNumber(const std::wstring& text, long& value) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    value = wcstol(text.c_str(), &end, 0);
    return *end == 0;
}

// Answers an empty text when the command line is good, else what is wrong.
std::string ParseOptions(const std::vector<std::wstring>& args, Options& o) {
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        if (optionsEnded || a.size() < 2 || a[0] != L'-' || a[1] != L'-') {
            o.scripts.push_back(a);
            continue;
        }
        if (a == L"--") {
            optionsEnded = true;
            continue;
        }
        if (a == L"--result") {
            o.result = true;
            continue;
        }
        if (a == L"--time") {
            o.time = true;
            continue;
        }
        if (i + 1 >= args.size()) return "option " + WideToUtf8(a.c_str()) + " needs a value";
        const std::wstring& v = args[++i];
        long number = 0;
        if (a == L"--quiet") {
            o.quiet = true;
            o.quietLog = v;
        } else if (a == L"--print") {
            o.print = true;
            o.printNames = v;
        } else if (a == L"--answer") {
            o.answers.push_back(v);
        } else if (a == L"--dll") {
            o.dll = v;
        } else if (a == L"--menu") {
            o.menuFiles.push_back(v);
        } else if (a == L"--menu-run") {
            if (!ParseNumber(v, number) || number < 0) return "bad --menu-run value";
            o.menuRuns.push_back(number);
        } else if (a == L"--menu-select") {
            o.menuSelects.push_back(v);
        } else if (a == L"--menu-key") {
            if (!ParseNumber(v, number) || number < 1 || number > 255) return "bad --menu-key value";
            o.menuKeys.push_back(number);
        } else if (a == L"--timeout") {
            if (!ParseNumber(v, number) || number < 0) return "bad --timeout value";
            o.timeoutSeconds = DWORD(number);
        } else if (a == L"--runs") {
            if (!ParseNumber(v, number) || number < 1) return "bad --runs value";
            o.runs = int(number);
        } else if (a == L"--interface") {
            if (!ParseNumber(v, number)) return "bad --interface value";
            o.interfaceWord = int32_t(number);
        } else if (a == L"--hooks") {
            if (!ParseNumber(v, number) || number < 0 || number > 255) return "bad --hooks value";
            o.hooks = int(number);
        } else {
            return "unknown option " + WideToUtf8(a.c_str());
        }
    }
    if (o.scripts.empty()) return "no script file given";
    return std::string();
}

// ---------------------------------------------------------------------------
// Preparing and running
// ---------------------------------------------------------------------------

void Fail(const std::string& what) { HostReport("FAIL " + what); }

std::string ErrorCodeText(DWORD code) { return "(error " + std::to_string(code) + ")"; }

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info) {
    char line[128];
    snprintf(line, sizeof line, "CRASH exception 0x%08lX at %p",
             static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode), info->ExceptionRecord->ExceptionAddress);
    HostReport(line);
    HostAbort(4);
}

LRESULT CALLBACK HostWindowProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcW(hwnd, message, w, l);
}

HWND CreateHostWindow() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = HostWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QelTestHostWindow";
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    RegisterClassW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, L"QEL Test Host", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, 640, 480, nullptr, nullptr, wc.hInstance, nullptr);
}

std::wstring DefaultDllPath() {
    wchar_t path[MAX_PATH * 2] = {0};
    GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    std::wstring p = path;
    size_t slash = p.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1)) + L"qlsprc32.dll";
}

template <typename Fn>
Fn Export(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(g_proc.module, name)));
}

bool LoadProcessor(const std::wstring& path) {
    g_proc.module = LoadLibraryW(path.c_str());
    if (!g_proc.module) {
        Fail("cannot load " + WideToUtf8(path.c_str()) + " " + ErrorCodeText(GetLastError()));
        return false;
    }
    g_proc.init = Export<DoDaDllInitFn>("DoDaDllInit");
    g_proc.run = Export<ProcessDaBatBufferFn>("ProcessDaBatBuffer");
    g_proc.services = Export<DLLServicesFn>("DLLServices");
    const char* missing = !g_proc.init ? "DoDaDllInit" : !g_proc.run ? "ProcessDaBatBuffer"
                                                       : !g_proc.services ? "DLLServices" : nullptr;
    if (missing) {
        Fail(std::string("the processor DLL does not export ") + missing);
        return false;
    }
    return true;
}

bool InitStep(int operation, int expected, int answer) {
    if (answer == expected) return true;
    Fail("DoDaDllInit operation " + std::to_string(operation) + " answered " + std::to_string(answer) +
         " (expected " + std::to_string(expected) + ")");
    return false;
}

bool Prepare(int32_t interfaceWord) {
    g_proc.context = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kContextSize);
    g_proc.table = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(kTableCapacity) * kVarEntrySize);
    g_proc.heap = VirtualAlloc(nullptr, kHeapReserve, MEM_RESERVE, PAGE_READWRITE);
    if (!g_proc.context || !g_proc.table || !g_proc.heap ||
        !VirtualAlloc(g_proc.heap, kHeapCommit, MEM_COMMIT, PAGE_READWRITE)) {
        Fail("cannot allocate the context, variable table or heap " + ErrorCodeText(GetLastError()));
        return false;
    }
    g_proc.heapInfo.flag = 1;
    g_proc.heapInfo.committedBase = g_proc.heap;
    g_proc.heapInfo.committedSize = kHeapCommit;

    HWND w = g_proc.window;
    HGLOBAL c = g_proc.context;
    if (!InitStep(0, kHandshakeAnswer, g_proc.init(w, c, interfaceWord, 0, 0, nullptr, nullptr))) return false;
    int answer = g_proc.init(w, c, 0, 1, int32_t(reinterpret_cast<intptr_t>(GetModuleHandleW(nullptr))),
                             kHostText, nullptr);
    if (!InitStep(1, kVarEntrySize, answer)) return false;
    g_proc.initialised = true;
    answer = g_proc.init(w, c, int32_t(reinterpret_cast<intptr_t>(g_proc.heap)), 3, int32_t(kHeapCommit), nullptr,
                         reinterpret_cast<const char*>(&g_proc.heapInfo));
    if (!InitStep(3, 1, answer)) return false;
    answer = g_proc.init(w, c, int32_t(reinterpret_cast<intptr_t>(g_proc.table)), 2, kTableCapacity, nullptr, nullptr);
    if (!InitStep(2, 1, answer)) return false;
    g_proc.services(c, 0, "QEL Test Host", "the test host of the QEL script processor", 0, 0);
    return true;
}

void Shutdown() {
    if (g_proc.initialised)
        g_proc.init(g_proc.window, g_proc.context, 0, 99, 0, nullptr,
                    reinterpret_cast<const char*>(&HostCallback));
    if (g_proc.module) FreeLibrary(g_proc.module);
    if (g_proc.context) GlobalFree(g_proc.context);
    if (g_proc.table) GlobalFree(g_proc.table);
    if (g_proc.heap) VirtualFree(g_proc.heap, 0, MEM_RELEASE);
}

// The whole file as a movable block with two zero bytes after it, so that
// a UTF-16 text ends with a full zero character too.
HGLOBAL LoadScript(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Fail("cannot open script file " + WideToUtf8(path.c_str()) + " " + ErrorCodeText(GetLastError()));
        return nullptr;
    }
    LARGE_INTEGER size = {};
    HGLOBAL block = nullptr;
    if (GetFileSizeEx(file, &size) && size.QuadPart < 0x40000000) {
        DWORD bytes = DWORD(size.QuadPart);
        block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes + 2);
        char* p = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
        DWORD got = 0;
        bool ok = p && ReadFile(file, p, bytes, &got, nullptr) && got == bytes;
        if (p) GlobalUnlock(block);
        if (!ok) {
            Fail("cannot read script file " + WideToUtf8(path.c_str()) + " " + ErrorCodeText(GetLastError()));
            if (block) GlobalFree(block);
            block = nullptr;
        }
    } else {
        Fail("cannot read script file " + WideToUtf8(path.c_str()) + " (too large)");
    }
    CloseHandle(file);
    return block;
}

// A final error code that ends a run normally: none, Exit, and the control
// codes other than the already-reported errors and the user's Cancel.
bool IsNormalEnd(int code) {
    if (code == 0 || code == CTRL_NORMAL_END) return true;
    if (code >= CTRL_REPORTED_BY_CALLED_SCRIPT && code <= CTRL_REPORTED_BY_ERROR_EVENT) return false;
    if (code == CTRL_CANCEL) return false;
    return code > CTRL_NORMAL_END;
}

// The message text as the processor shows it: "~" is a line feed and "|" a
// TAB in the string table.
std::string MessageText(int id) {
    char text[4096] = {0};
    LoadStringA(g_proc.module, UINT(id), text, sizeof text);
    for (char* p = text; *p; ++p) {
        if (*p == '~') *p = '\n';
        else if (*p == '|') *p = '\t';
    }
    return ShowLineEnds(AnsiToUtf8(text));
}

enum RunOutcome { RUN_NORMAL, RUN_ERROR, RUN_FAILED };

// Where an error stands, the way compilers write it so that an editor can
// jump there: "FILE(LINE)" from the place the error dialog showed, or the
// script file alone when no dialog showed a file line (quiet mode, an error
// inside a user-defined function's body).
std::string ErrorPlace(const std::wstring& script) {
    std::wstring place = TakeErrorPlace();
    size_t at = place.find(L"line ");
    if (at == std::wstring::npos) return WideToUtf8(script.c_str());
    wchar_t* end = nullptr;
    long line = wcstol(place.c_str() + at + 5, &end, 10);
    std::wstring rest = end ? end : L"";
    std::wstring file = script;
    if (rest.rfind(L" of ", 0) == 0) {
        if (rest.rfind(L" of Routine", 0) == 0) return WideToUtf8(script.c_str());
        file = rest.substr(4);
    }
    return WideToUtf8(file.c_str()) + "(" + std::to_string(line) + ")";
}

// Writes the seconds since start (a performance counter reading) on
// standard error.
void ReportRunTime(const LARGE_INTEGER& start) {
    LARGE_INTEGER now, rate;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&rate);
    char line[64];
    int n = snprintf(line, sizeof line, "TIME %.6f\n", double(now.QuadPart - start.QuadPart) / double(rate.QuadPart));
    DWORD written = 0;
    if (n > 0) WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(n), &written, nullptr);
}

RunOutcome RunScript(const std::wstring& path, bool printResult, bool reportTime) {
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    wchar_t full[MAX_PATH * 4] = {0};
    if (!GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr)) lstrcpynW(full, path.c_str(), MAX_PATH * 4);
    HGLOBAL script = LoadScript(full);
    if (!script) return RUN_FAILED;
    TakeErrorPlace();  // nothing of an earlier run
    g_proc.services(g_proc.context, 40, WideToAnsi(full).c_str(), nullptr, 0, 0);
    int ran = g_proc.run(g_proc.window, g_proc.context, script, HostCallback, g_functionRows);
    GlobalFree(script);
    if (reportTime) ReportRunTime(start);
    if (!ran) {
        Fail("ProcessDaBatBuffer answered 0 for " + WideToUtf8(full));
        return RUN_FAILED;
    }
    int error = g_proc.services(g_proc.context, 4, nullptr, nullptr, 0, 0);
    int result = g_proc.services(g_proc.context, 5, nullptr, nullptr, 0, 0);
    RunOutcome outcome = RUN_NORMAL;
    if (!IsNormalEnd(error)) {
        HostReport(ErrorPlace(full) + ": ERROR " + std::to_string(error) + ": " + MessageText(error));
        outcome = RUN_ERROR;
    }
    if (printResult) HostReport("RESULT " + std::to_string(result));
    return outcome;
}

// ---------------------------------------------------------------------------
// Menu files: the menus a host builds from a menu file, its hot keys, and
// the code of a chosen command run as a script
// ---------------------------------------------------------------------------

#pragma pack(push, 2)
struct MenuSetRecordView {
    uint16_t fileDate, fileTime;
    char     fileName[280];
    int16_t  lastId;
    int16_t  setNumber;
};
#pragma pack(pop)

struct HotKeyTableView {
    uint8_t  unused[16];
    int32_t  count;
    uint16_t entries[200];
};

constexpr int kFirstMenuId = 1001;

void PrintMenu(HMENU menu, const std::string& indent) {
    int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        char text[256] = {0};
        MENUITEMINFOA info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = sizeof text - 1;
        GetMenuItemInfoA(menu, UINT(i), TRUE, &info);
        if (info.fType & MFT_SEPARATOR) {
            HostReport("MENU " + indent + "----");
            continue;
        }
        std::string line = "MENU " + indent + ShowLineEnds(AnsiToUtf8(text));
        if (info.fType & MFT_MENUBARBREAK) line += " (new column)";
        if (info.hSubMenu) {
            HostReport(line + " >");
            PrintMenu(info.hSubMenu, indent + "  ");
        } else {
            HostReport(line + " [" + std::to_string(info.wID) + "]");
        }
    }
}

// The menu that holds the command `id` (depth first), or null.
HMENU CommandHolder(HMENU menu, UINT id) {
    int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        HMENU sub = GetSubMenu(menu, i);
        if (sub) {
            if (HMENU found = CommandHolder(sub, id)) return found;
        } else if (GetMenuItemID(menu, i) == id) {
            return menu;
        }
    }
    return nullptr;
}

// Asks the processor for the help line of a highlighted item, as a host
// does on WM_MENUSELECT. ITEM: "close" (the menu closed); a command id;
// "p:I.J..." the popup at that position path, passed as Windows does (its
// position in the menu that holds it); "own:p:I..." the same popup passed
// by its own handle; "sys:ID" a command of the system menu; "win:..." any
// of these read from the host window's menu instead of the given one.
void SelectMenuItem(HMENU top, const std::wstring& spec, int32_t firstId, int32_t lastId, void* rec) {
    typedef int32_t(__cdecl * SelectFn)(HGLOBAL, HWND, uint32_t, HMENU, int32_t, int32_t, char*, int32_t, void*,
                                        int32_t);
    auto select = Export<SelectFn>("MenuSelectProcessing");
    if (!select) {
        Fail("the processor has no MenuSelectProcessing");
        return;
    }
    std::wstring rest = spec;
    int32_t useGiven = 1;
    bool own = false;
    if (rest.compare(0, 4, L"win:") == 0) {
        useGiven = 0;
        rest.erase(0, 4);
    }
    if (rest.compare(0, 4, L"own:") == 0) {
        own = true;
        rest.erase(0, 4);
    }
    uint32_t packed = 0;
    HMENU given = top;
    long number = 0;
    if (rest == L"close") {
        packed = 0xFFFF0000u;
        given = nullptr;
    } else if (rest.compare(0, 4, L"sys:") == 0 && ParseNumber(rest.substr(4), number)) {
        packed = MAKELONG(WORD(number), MF_SYSMENU);
        given = GetSystemMenu(g_proc.window, FALSE);
    } else if (rest.compare(0, 2, L"p:") == 0) {
        HMENU parent = top, popup = nullptr;
        int position = -1;
        size_t at = 2;
        while (at <= rest.size()) {
            size_t dot = rest.find(L'.', at);
            if (dot == std::wstring::npos) dot = rest.size();
            if (popup) parent = popup;
            position = int(wcstol(rest.substr(at, dot - at).c_str(), nullptr, 10));
            popup = GetSubMenu(parent, position);
            at = dot + 1;
        }
        if (own)
            packed = MAKELONG(LOWORD(uintptr_t(popup)), MF_POPUP), given = popup;
        else
            packed = MAKELONG(WORD(position), MF_POPUP), given = parent;
    } else if (ParseNumber(rest, number)) {
        packed = MAKELONG(WORD(number), 0);
        HMENU holder = CommandHolder(top, UINT(number));
        if (holder) given = holder;
    } else {
        Fail("bad --menu-select value");
        return;
    }
    char text[300];
    memset(text, 'x', sizeof text);
    int32_t answer = select(g_proc.context, g_proc.window, packed, given, firstId, lastId, text, 80, rec, useGiven);
    HostReport("MENUSELECT " + WideToUtf8(spec.c_str()) + ": " + std::to_string(answer) + " " +
               ShowLineEnds(AnsiToUtf8(text)));
}

// Loads one menu file (several are named by a line "MENU FILE name" each)
// and carries out the runs, keys and help-line requests on it.
RunOutcome RunMenu(const Options& options, const std::wstring& file, bool named) {
    typedef HMENU(__cdecl * LoadFn)(HGLOBAL, HWND, int32_t, int32_t, MenuSetRecordView*, const char*,
                                    HotKeyTableView*, HMENU);
    typedef HGLOBAL(__cdecl * ParseFn)(HGLOBAL, HWND, int32_t, int32_t, int32_t, int32_t, MenuSetRecordView*,
                                       const char*);
    typedef int32_t(__cdecl * KeyFn)(HGLOBAL, HWND, UINT, WPARAM, HotKeyTableView*);
    auto load = Export<LoadFn>("LoadStandardMenu");
    auto parse = Export<ParseFn>("ParseStandardMenu");
    auto key = Export<KeyFn>("HotKeyCheck");
    if (!load || !parse || !key) {
        Fail("the processor has no menu-file routines");
        return RUN_FAILED;
    }
    static MenuSetRecordView rec;
    static HotKeyTableView keys;
    memset(&rec, 0, sizeof rec);
    memset(&keys, 0, sizeof keys);
    if (named) {
        size_t slash = file.find_last_of(L"\\/");
        HostReport("MENU FILE " + WideToUtf8(file.substr(slash == std::wstring::npos ? 0 : slash + 1).c_str()));
    }
    lstrcpynA(rec.fileName, WideToAnsi(file).c_str(), sizeof rec.fileName);
    HMENU menu = load(g_proc.context, g_proc.window, kFirstMenuId, kFirstMenuId + 998, &rec, "QEL Test Host", &keys,
                      nullptr);
    if (!menu) {
        HostReport("MENU none");
        return RUN_ERROR;
    }
    PrintMenu(menu, "");
    HostReport("MENU last id " + std::to_string(rec.lastId));
    for (int i = 0; i < keys.count && i < 100; ++i) {
        char line[64];
        snprintf(line, sizeof line, "HOTKEY 0x%04X [%u]", keys.entries[2 * i], keys.entries[2 * i + 1]);
        HostReport(line);
    }
    // The host window's menu bar holds the loaded menu as a popup, and a
    // command of the host's own (id 2000), while help lines are asked for.
    HMENU bar = CreateMenu();
    AppendMenuA(bar, MF_POPUP | MF_STRING, UINT_PTR(menu), "&Scripts");
    AppendMenuA(bar, MF_STRING, 2000, "&Window list\tF9");
    SetMenu(g_proc.window, bar);
    for (const std::wstring& spec : options.menuSelects)
        SelectMenuItem(menu, spec, kFirstMenuId, rec.lastId, &rec);
    SetMenu(g_proc.window, nullptr);
    RemoveMenu(bar, 0, MF_BYPOSITION);  // the loaded menu is destroyed below
    DestroyMenu(bar);
    RunOutcome outcome = RUN_NORMAL;
    for (long vk : options.menuKeys)
        HostReport("HOTKEYCHECK " + std::to_string(vk) + ": " +
                   std::to_string(key(g_proc.context, g_proc.window, WM_KEYDOWN, WPARAM(vk), &keys)));
    for (long id : options.menuRuns) {
        HGLOBAL code = parse(g_proc.context, g_proc.window, int32_t(id), id ? 0 : 1, kFirstMenuId, 0, &rec,
                             "QEL Test Host");
        if (reinterpret_cast<intptr_t>(code) == -1) {
            // As a host does: reload the menu, and the user chooses again.
            HostReport("MENU " + std::to_string(id) + ": the file changed");
            DestroyMenu(menu);
            menu = load(g_proc.context, g_proc.window, kFirstMenuId, kFirstMenuId + 998, &rec, "QEL Test Host",
                        &keys, nullptr);
            if (!menu) {
                HostReport("MENU none");
                return RUN_ERROR;
            }
            HostReport("MENU reloaded, last id " + std::to_string(rec.lastId));
            code = parse(g_proc.context, g_proc.window, int32_t(id), id ? 0 : 1, kFirstMenuId, 0, &rec,
                         "QEL Test Host");
            if (reinterpret_cast<intptr_t>(code) == -1) code = nullptr;
        }
        if (!code) {
            HostReport("MENU " + std::to_string(id) + ": no code");
            continue;
        }
        HostReport("MENU run " + std::to_string(id));
        TakeErrorPlace();
        g_proc.services(g_proc.context, 40, rec.fileName, nullptr, 0, 0);
        int ran = g_proc.run(g_proc.window, g_proc.context, code, HostCallback, g_functionRows);
        GlobalFree(code);
        int error = ran ? g_proc.services(g_proc.context, 4, nullptr, nullptr, 0, 0) : 0;
        if (!IsNormalEnd(error)) {
            HostReport("MENU " + std::to_string(id) + ": ERROR " + std::to_string(error) + ": " + MessageText(error));
            outcome = RUN_ERROR;
        }
    }
    DestroyMenu(menu);
    return outcome;
}

// Names of the variables in use, read from the main table itself.
std::vector<std::string> AllVariableNames() {
    std::vector<std::string> names;
    auto* entries = static_cast<VarEntryView*>(GlobalLock(g_proc.table));
    if (!entries) return names;
    for (int i = 0; i < kTableCapacity; ++i) {
        const VarEntryView& e = entries[i];
        if (e.type == 0 || e.name[0] == 0) continue;
        names.push_back(std::string(e.name, strnlen(e.name, sizeof e.name)));
    }
    GlobalUnlock(g_proc.table);
    std::sort(names.begin(), names.end());
    return names;
}

void PrintVariables(const std::wstring& spec) {
    std::vector<std::string> names;
    if (spec == L"*") {
        names = AllVariableNames();
    } else {
        std::string list = WideToAnsi(spec);
        size_t start = 0;
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            if (comma == std::string::npos) comma = list.size();
            std::string name = list.substr(start, comma - start);
            size_t a = name.find_first_not_of(" \t"), b = name.find_last_not_of(" \t");
            if (a != std::string::npos) names.push_back(name.substr(a, b - a + 1));
            start = comma + 1;
        }
    }
    std::vector<char> value(1 << 20);
    for (const std::string& name : names) {
        value[0] = 0;
        int ok = g_proc.services(g_proc.context, 2, name.c_str(), value.data(), int32_t(value.size()), 0);
        std::string shown = ok ? ShowLineEnds(AnsiToUtf8(value.data())) : "<undefined>";
        HostReport(AnsiToUtf8(name.c_str()) + "=" + shown);
    }
}

int RunHost() {
    SetUnhandledExceptionFilter(CrashFilter);
    Options options;
    std::string problem = ParseOptions(SplitCommandLine(GetCommandLineW()), options);
    if (!problem.empty()) {
        Fail(problem);
        HostReport(kUsage);
        return 2;
    }
    BuildFunctionTable();
    g_proc.window = CreateHostWindow();

    BoxWatcherOptions watch;
    watch.answers = options.answers;
    watch.timeoutMs = options.timeoutSeconds * 1000;
    watch.hostWindow = g_proc.window;
    StartBoxWatcher(watch);

    if (!LoadProcessor(options.dll.empty() ? DefaultDllPath() : options.dll) || !Prepare(options.interfaceWord)) {
        Shutdown();
        return 2;
    }
    if (options.quiet)
        g_proc.services(g_proc.context, 23, WideToAnsi(options.quietLog).c_str(), nullptr, 1, 0);
    if (options.hooks >= 0) {
        g_printHooks = true;
        g_proc.services(g_proc.context, 3, nullptr, nullptr, options.hooks, 0);
    }

    int status = 0;
    for (int run = 0; run < options.runs && status != 2; ++run) {
        for (const std::wstring& script : options.scripts) {
            RunOutcome outcome = RunScript(script, options.result, options.time);
            if (outcome == RUN_FAILED) {
                status = 2;
                break;
            }
            if (outcome == RUN_ERROR) status = 1;
        }
    }
    for (const std::wstring& file : options.menuFiles)
        if (status != 2 && RunMenu(options, file, options.menuFiles.size() > 1) == RUN_ERROR) status = 1;
    if (options.print && status != 2) PrintVariables(options.printNames);
    Shutdown();
    EndTestPrograms();
    return status;
}

}  // namespace

int main() { ExitProcess(UINT(RunHost())); }
