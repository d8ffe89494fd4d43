// fuzz_host.cpp: the fuzz host. It prepares one processor context in-process
// the way the test host does and runs generated scripts through it one after
// another (quiet mode on, boxes answered, a watchdog per script). After each
// run it checks the string heap and that the context still answers.
//
//   fuzzhost --seed S --from I --count N [options]   run scripts I..I+N-1
//   fuzzhost --replay FILE [--origin corpus]         run one script file;
//                                                    the exit status is its outcome
//   fuzzhost --emit I --seed S FILE                  write script I to FILE
//   fuzzhost --minimise FILE OUT [--origin corpus]   shrink a failing script
//   fuzzhost --selftest                              checks of the fuzz host itself
// Options: --corpus DIR (the corpus texts), --out DIR (failing scripts),
// --status FILE (where the index of the running script is kept for the
// driver), --work DIR (the current folder of the scripts), --limit MS (time
// per script), --stuck MS (time in one statement).
// Output: one line "FAULT kind index origin detail" per failing script and
// a line "SUMMARY ..." at the end. A crash or a script stuck in a statement
// ends the process (status 4 or 5) after its FAULT line; the driver goes on
// after it in a new process.
#include "tests/fuzz/fuzz_gen.h"
#include "tests/fuzz/heap_check.h"

#include "engine/context.h"
#include "engine/heap.h"
#include "engine/hostif.h"
#include "engine/process_state.h"
#include "extend/dllservices.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Outcomes; in replay mode also the exit status.
// A refusal is the documented answer 0 of a script whose #include line
// cannot be expanded.
enum Outcome {
    OUT_CLEAN = 0, OUT_CRASH = 10, OUT_HANG = 11, OUT_HEAP = 12, OUT_OTHER = 13, OUT_RUNAWAY = 14, OUT_REFUSED = 15
};

const char* OutcomeName(int o) {
    switch (o) {
    case OUT_CRASH: return "crash";
    case OUT_HANG: return "hang";
    case OUT_HEAP: return "heap";
    case OUT_OTHER: return "other";
    case OUT_RUNAWAY: return "runaway";
    case OUT_REFUSED: return "refused";
    default: return "clean";
    }
}

// ---- the processor instance ----

#pragma pack(push, 4)
struct HostArg {
    uint8_t     variant[16];
    double      fval;
    int32_t     ival;
    uint32_t    flags;
    const void* text;
    uint32_t    unused;
};
#pragma pack(pop)
typedef int(__stdcall* AnswerFn)(int rc, int reserved, void* services, HostArg* value);

constexpr uint32_t kHeapReserve = 256u << 20;
constexpr uint32_t kHeapCommit = 1u << 20;
constexpr uint16_t kTableCapacity = 4000;

struct Instance {
    HGLOBAL        handle = nullptr;
    HGLOBAL        table = nullptr;
    uint8_t*       region = nullptr;
    HostHeapInfo   info = {};
    ScriptContext* ctx = nullptr;
    HWND           window = nullptr;
};

Instance g_inst;
KeywordRecord g_functions[5];
std::string g_workDir, g_quietLog;

// Watchdog state, shared with the watcher thread. The watchdog samples the
// position of the running line and the tick of the last dispatch between
// lines: a script whose lines move on is running, one whose line stays put
// is stuck in a statement. (A host line hook would
// show each line, but costs a round trip to the Wine server per line.)
volatile LONG  g_running = 0;        // 1 while a script runs, 2 while the probe runs
volatile DWORD g_runStart = 0;       // tick of the run's start
volatile LONG  g_stopped = 0;        // the watchdog cancelled the run (past its time limit)
volatile LONG  g_boxes = 0;
DWORD          g_limitMs = 8000;     // a whole run (with room for a loaded machine)
DWORD          g_stuckMs = 5000;     // one statement

// What the crash filter and the watchdog report.
std::string    g_current;            // the running script
std::string    g_currentName;        // its name in the output folder ("" in replay)
uint64_t       g_currentIndex = 0;
fuzz::Origin   g_currentOrigin = fuzz::ORIGIN_GRAMMAR;
std::string    g_outDir;
bool           g_replay = false;
volatile LONG* g_status = nullptr;   // [0] index low, [1] index high, [2] 1 while running

void WriteFile(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

bool ReadFile(const std::string& path, std::string& text) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    text.clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return true;
}

void Report(int outcome, const std::string& detail) {
    if (!g_replay) {
        std::string name = std::string(OutcomeName(outcome)) + "-" + g_currentName + ".qel";
        if (!g_outDir.empty()) WriteFile(g_outDir + "\\" + name, g_current);
        printf("FAULT %s %llu %s %s\n", OutcomeName(outcome), static_cast<unsigned long long>(g_currentIndex),
               g_currentOrigin == fuzz::ORIGIN_CORPUS ? "corpus" : "grammar", detail.c_str());
    } else {
        printf("%s %s\n", OutcomeName(outcome), detail.c_str());
    }
    fflush(stdout);
}

// The host functions the corpus scripts call: echo and friends answer 1
// and print nothing.
int __stdcall HostCallback(HWND, HINSTANCE, uint32_t, int32_t code, void* answer, void* services, void*, void*,
                           int32_t, void*) {
    if (code < 0 || !answer) return 0;
    HostArg a = {};
    static const char kVersion[] = "QEL Fuzz Host 1.0";
    if (code == 1) {
        a.flags = 2;
        a.text = kVersion;
    } else {
        a.flags = 1;
        a.ival = 1;
    }
    return reinterpret_cast<AnswerFn>(answer)(0, 0, services, &a);
}

void BuildFunctions() {
    const char* names[] = {"hostping", "hostversion", "echo", "echon"};
    for (int i = 0; i < 4; ++i) {
        KeywordRecord& r = g_functions[i];
        r = KeywordRecord{};
        r.id = 1000 + i;
        r.kind = 2;
        r.argLow = i == 0 ? 0x11111 : (i >= 2 ? 1 : 0);
        r.counts = i == 0 ? (5 << 8) : (i >= 2 ? 1 : 0);
        r.nameLen = uint16_t(strlen(names[i]));
        lstrcpynA(r.name, names[i], sizeof r.name);
    }
    g_functions[4] = KeywordRecord{};
}

bool Prepare() {
    Instance& in = g_inst;
    if (!g_libraryModule) g_libraryModule = GetModuleHandleA(nullptr);
    in.handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, HOST_CONTEXT_MIN);
    in.table = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(kTableCapacity) * sizeof(VarEntry));
    in.region = static_cast<uint8_t*>(VirtualAlloc(nullptr, kHeapReserve, MEM_RESERVE, PAGE_READWRITE));
    if (!in.handle || !in.table || !in.region || !VirtualAlloc(in.region, kHeapCommit, MEM_COMMIT, PAGE_READWRITE))
        return false;
    memset(&in.info, 0, sizeof in.info);
    in.info.flag = 1;
    in.info.committedBase = in.region;
    in.info.committedSize = kHeapCommit;
    HWND w = in.window;
    if (DoDaDllInit(w, in.handle, 0x1300, 0, 0, nullptr, nullptr) != 65228) return false;
    if (DoDaDllInit(w, in.handle, 0, 1, intptr_t(GetModuleHandleA(nullptr)), "QEL fuzz host", nullptr) !=
        int(sizeof(VarEntry)))
        return false;
    if (DoDaDllInit(w, in.handle, intptr_t(in.region), 3, int32_t(kHeapCommit), nullptr,
                    reinterpret_cast<const char*>(&in.info)) != 1)
        return false;
    if (DoDaDllInit(w, in.handle, intptr_t(in.table), 2, kTableCapacity, nullptr, nullptr) != 1) return false;
    in.ctx = static_cast<ScriptContext*>(GlobalLock(in.handle));
    char host[] = "QEL Fuzz Host", about[] = "the fuzz host of the QEL script processor";
    DLLServices(in.handle, 0, host, about, 0, 0);
    std::vector<char> log(g_quietLog.begin(), g_quietLog.end());
    log.push_back(0);
    DLLServices(in.handle, 23, log.data(), nullptr, 1, 0);
    return true;
}

void Shutdown() {
    Instance& in = g_inst;
    if (in.ctx) {
        GlobalUnlock(in.handle);
        DoDaDllInit(in.window, in.handle, 0, 99, 0, nullptr, nullptr);
    }
    if (in.table) GlobalFree(in.table);
    if (in.handle) GlobalFree(in.handle);
    if (in.region) VirtualFree(in.region, 0, MEM_RELEASE);
    HWND w = in.window;
    in = Instance();
    in.window = w;
}

// Runs one text; answers what ProcessDaBatBuffer answered.
int RunText(const std::string& text, bool probe = false) {
    HGLOBAL script = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 2);
    if (!script) return -1;
    memcpy(GlobalLock(script), text.data(), text.size());
    GlobalUnlock(script);
    SetCurrentDirectoryA(g_workDir.c_str());
    g_stopped = 0;
    g_runStart = GetTickCount();
    g_running = probe ? 2 : 1;
    int answer = ProcessDaBatBuffer(g_inst.window, g_inst.handle, script, HostCallback, g_functions);
    g_running = 0;
    GlobalFree(script);
    return answer;
}

// A small script whose answer shows that the context still works.
std::string ProbeContext() {
    if (RunText("fzprobe = 6 * 7\r\n", true) != 1) return "the probe run answered other than 1";
    char name[] = "fzprobe";
    char value[64] = {0};
    if (!DLLServices(g_inst.handle, 2, name, value, sizeof value, 0)) return "the probe variable is missing";
    if (strcmp(value, "42") != 0) return std::string("the probe variable holds ") + value;
    return std::string();
}

constexpr int kProbeEvery = 20;
int g_sinceProbe = 0;

// Runs one script and checks the context after it.
int RunChecked(const std::string& text, fuzz::Origin origin, std::string& detail) {
    g_current = text;
    g_currentOrigin = origin;
    if (g_status) g_status[2] = 1;
    int answer = RunText(text);
    bool stopped = g_stopped != 0;
    if (g_status) g_status[2] = 2;
    std::string heap = fuzz::CheckHeap(g_inst.ctx);
    if (!heap.empty()) {
        detail = heap;
        return OUT_HEAP;
    }
    if (stopped && g_stopped == 2) {
        detail = "stuck in one statement for " + std::to_string(g_stuckMs) + " ms (ended by its cancel)";
        return OUT_HANG;
    }
    if (stopped) {
        char text2[96];
        snprintf(text2, sizeof text2, "still running after %lu ms", static_cast<unsigned long>(g_limitMs));
        detail = text2;
        // Mutations of corpus scripts may loop for ever by themselves; a
        // grammar script's loops are bounded.
        return origin == fuzz::ORIGIN_CORPUS ? OUT_RUNAWAY : OUT_HANG;
    }
    if (answer != 1) {
        detail = "ProcessDaBatBuffer answered " + std::to_string(answer);
        std::string low = text;
        for (char& c : low) c = char(tolower(static_cast<unsigned char>(c)));
        return answer == 0 && low.find("#include") != std::string::npos ? OUT_REFUSED : OUT_OTHER;
    }
    // Every run ends with two short waits of the processor, so the probe
    // run (which costs as much as a script) comes only now and then.
    if (++g_sinceProbe >= kProbeEvery || g_replay) {
        g_sinceProbe = 0;
        detail = ProbeContext();
        if (!detail.empty()) return OUT_OTHER;
    }
    heap = fuzz::CheckHeap(g_inst.ctx);
    if (!heap.empty()) {
        detail = "after the probe: " + heap;
        return OUT_HEAP;
    }
    return OUT_CLEAN;
}

// ---- crashes and the watchdog ----

[[noreturn]] void EndProcess(int outcome) {
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), UINT(g_replay ? outcome : (outcome == OUT_CRASH ? 4 : 5)));
    ExitProcess(1);
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info) {
    char text[128];
    snprintf(text, sizeof text, "exception 0x%08lX at %p",
             static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
             info->ExceptionRecord->ExceptionAddress);
    // Words on the stack that point into the program's code: the likely
    // callers, for a reader with the map of the build.
    std::string callers = text;
    callers += "; stack:";
    MEMORY_BASIC_INFORMATION mbi;
    auto* sp = reinterpret_cast<uintptr_t*>(info->ContextRecord->Esp);
    uintptr_t image = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
    int found = 0;
    for (int i = 0; i < 4096 && found < 24; ++i) {
        if (!VirtualQuery(sp + i, &mbi, sizeof mbi) || mbi.State != MEM_COMMIT) break;
        uintptr_t v = sp[i];
        if (v > image + 0x1000 && v < image + 0x400000) {
            char word[16];
            snprintf(word, sizeof word, " %lx", static_cast<unsigned long>(v));
            callers += word;
            ++found;
        }
    }
    Report(OUT_CRASH, callers);
    EndProcess(OUT_CRASH);
}

BOOL CALLBACK CloseBox(HWND hwnd, LPARAM) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != GetCurrentProcessId() || hwnd == g_inst.window || !IsWindowVisible(hwnd)) return TRUE;
    wchar_t cls[64] = {0};
    GetClassNameW(hwnd, cls, 64);
    if (!lstrcmpW(cls, L"tooltips_class32") || !lstrcmpW(cls, L"IME")) return TRUE;
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    InterlockedIncrement(&g_boxes);
    return TRUE;
}

DWORD WINAPI Watchdog(void*) {
    DWORD cancelledAt = 0, lastMove = 0, runStart = 0, lastPump = 0;
    int32_t lastLine = -1;
    for (;;) {
        Sleep(20);
        LONG running = g_running;
        if (!running) {
            cancelledAt = 0;
            continue;
        }
        DWORD now = GetTickCount();
        if (runStart != g_runStart) {
            runStart = g_runStart;
            lastMove = now;
            lastLine = -1;
            cancelledAt = 0;
        }
        // Boxes: answered at once (Cancel, else closed).
        EnumWindows(CloseBox, 0);
        // Progress: another line, or the dispatch between two lines (which
        // also moves on in a loop of one line and its label).
        int32_t line = g_inst.ctx ? g_inst.ctx->run.lineStart : -1;
        DWORD pumped = g_inst.ctx ? g_inst.ctx->run.lastLinePump : 0;
        if (line != lastLine || pumped != lastPump) {
            lastLine = line;
            lastPump = pumped;
            lastMove = now;
        }
        if (cancelledAt) {
            // A run that does not end after its cancel is stuck for good.
            if (now - cancelledAt < 2000) continue;
            char text[96];
            snprintf(text, sizeof text, "does not end: stuck in one statement for %lu ms",
                     static_cast<unsigned long>(now - lastMove));
            Report(OUT_HANG, text);
            EndProcess(OUT_HANG);
        }
        bool overTime = running == 1 && now - runStart >= g_limitMs;
        bool stuck = now - lastMove >= g_stuckMs;
        if (overTime || stuck) {
            if (overTime && !stuck) g_stopped = 1;
            else g_stopped = 2;
            cancelledAt = now;
            DLLServices(g_inst.handle, 7, nullptr, nullptr, 0, 0);
        }
    }
}

// ---- modes ----

struct Options {
    uint64_t seed = 1, from = 0, count = 1000;
    std::string corpus, out, status, replay, emitFile, minimise, minimiseOut, work;
    std::vector<uint64_t> only;  // --only a,b,c: just these scripts in one context
    bool emit = false;
    bool selftest = false;
    uint64_t emitIndex = 0;
    fuzz::Origin origin = fuzz::ORIGIN_GRAMMAR;
};

void LoadCorpus(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*.qel").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string text;
            if (ReadFile(dir + "\\" + fd.cFileName, text)) files.push_back({fd.cFileName, text});
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    fuzz::SetCorpus(std::move(files));
}

std::string IndexName(uint64_t seed, uint64_t index) {
    char name[64];
    snprintf(name, sizeof name, "%llu-%llu", static_cast<unsigned long long>(seed),
             static_cast<unsigned long long>(index));
    return name;
}

void SetUpWorkFolder(const std::string& work) {
    char dir[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, dir);
    g_workDir = work.empty() ? std::string(dir) + "\\work" : work;
    CreateDirectoryA(g_workDir.c_str(), nullptr);
    g_quietLog = g_workDir + "\\quiet.log";
}

int RunMany(const Options& o) {
    if (!o.status.empty()) {
        HANDLE f = CreateFileA(o.status.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, 0, nullptr);
        HANDLE m = f != INVALID_HANDLE_VALUE ? CreateFileMappingA(f, nullptr, PAGE_READWRITE, 0, 16, nullptr) : nullptr;
        if (m) g_status = static_cast<volatile LONG*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 16));
    }
    if (!Prepare()) {
        printf("FAIL cannot prepare the context\n");
        return 2;
    }
    long counts[16] = {0};
    DWORD start = GetTickCount();
    uint64_t total = o.only.empty() ? o.count : o.only.size();
    for (uint64_t k = 0; k < total; ++k) {
        uint64_t i = o.only.empty() ? o.from + k : o.only[k];
        fuzz::Script s = fuzz::Generate(o.seed, i);
        g_currentIndex = i;
        g_currentName = IndexName(o.seed, i);
        if (g_status) {
            g_status[0] = LONG(i & 0xFFFFFFFF);
            g_status[1] = LONG(i >> 32);
        }
        std::string detail;
        int outcome = RunChecked(s.text, s.origin, detail);
        ++counts[outcome == OUT_CLEAN ? 0 : outcome - 9];
        bool fault = outcome != OUT_CLEAN && outcome != OUT_RUNAWAY && outcome != OUT_REFUSED;
        if (fault) Report(outcome, detail + " [" + s.from + "]");
        // A fresh context after a fault, and now and then, so that old
        // variables do not fill the table for the scripts after them.
        if (fault || g_inst.ctx->vars.count > 3000 || (o.only.empty() && (i - o.from) % 500 == 499)) {
            Shutdown();
            DeleteFileA(g_quietLog.c_str());
            if (!Prepare()) {
                printf("FAIL cannot prepare the context again\n");
                return 2;
            }
        }
    }
    if (g_status) g_status[2] = 0;
    Shutdown();
    printf("SUMMARY run=%llu clean=%ld crashes=%ld hangs=%ld heap=%ld other=%ld runaway=%ld refused=%ld boxes=%ld "
           "ms=%lu\n",
           static_cast<unsigned long long>(total), counts[0], counts[1], counts[2], counts[3], counts[4],
           counts[5], counts[6], long(g_boxes), static_cast<unsigned long>(GetTickCount() - start));
    fflush(stdout);
    return 0;
}

// Several files (FILE|FILE...) run in order in one context, for faults
// that need what earlier scripts left behind.
int Replay(const Options& o) {
    g_replay = true;
    std::vector<std::string> texts;
    for (size_t at = 0; at <= o.replay.size();) {
        size_t bar = o.replay.find('|', at);
        if (bar == std::string::npos) bar = o.replay.size();
        std::string text;
        if (!ReadFile(o.replay.substr(at, bar - at), text)) {
            printf("FAIL cannot read %s\n", o.replay.substr(at, bar - at).c_str());
            return 2;
        }
        texts.push_back(text);
        at = bar + 1;
    }
    if (!Prepare()) return 2;
    std::string detail;
    int outcome = OUT_CLEAN;
    for (const std::string& text : texts) {
        outcome = RunChecked(text, o.origin, detail);
        if (outcome != OUT_CLEAN) break;
    }
    Report(outcome, detail);
    if (outcome != OUT_HEAP) Shutdown();
    return outcome;
}

// Runs a candidate in a child process; answers its outcome.
int RunChild(const std::string& file, fuzz::Origin origin) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string cmd = std::string("\"") + self + "\" --replay \"" + file + "\" --work \"" + g_workDir + "\"" +
                      (origin == fuzz::ORIGIN_CORPUS ? " --origin corpus" : "") +
                      // shorter limits: a hang shows sooner
                      " --limit 2500 --stuck 1500";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    (void)sa;
    SetHandleInformation(nul, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi = {};
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back(0);
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(nul);
        return -1;
    }
    DWORD code = 0;
    if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, OUT_HANG);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(nul);
    if (code == 2) return -1;  // the child could not start or read its file
    // A process that died without its own report crashed.
    if (code != OUT_CLEAN && (code < OUT_CRASH || code > OUT_REFUSED)) code = OUT_CRASH;
    return int(code);
}

std::vector<std::string> SplitLines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == '\n') {
            std::string l = s.substr(start, i - start);
            if (!l.empty() && l.back() == '\r') l.pop_back();
            if (i < s.size() || !l.empty()) out.push_back(l);
            start = i + 1;
        }
    return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

// Delta debugging over pieces (lines, then the characters of each line):
// drops chunks while the outcome stays the same.
template <typename Test>
void Shrink(std::vector<std::string>& pieces, Test still, int& tries, int maxTries) {
    size_t chunk = std::max<size_t>(1, pieces.size() / 2);
    while (chunk >= 1 && tries < maxTries) {
        bool removed = false;
        for (size_t at = 0; at < pieces.size() && tries < maxTries;) {
            std::vector<std::string> cand;
            cand.insert(cand.end(), pieces.begin(), pieces.begin() + long(at));
            size_t end = std::min(pieces.size(), at + chunk);
            cand.insert(cand.end(), pieces.begin() + long(end), pieces.end());
            ++tries;
            if (!cand.empty() && still(cand)) {
                pieces = cand;
                removed = true;
            } else {
                at += chunk;
            }
        }
        if (!removed) {
            if (chunk == 1) break;
            chunk /= 2;
        }
    }
}

int Minimise(const Options& o) {
    std::string text;
    if (!ReadFile(o.minimise, text)) return 2;
    std::string cand = o.minimiseOut + ".try.qel";
    WriteFile(cand, text);
    int want = RunChild(cand, o.origin);
    printf("outcome %s\n", OutcomeName(want));
    if (want == OUT_CLEAN || want < 0) {
        DeleteFileA(cand.c_str());
        printf("not reproduced alone\n");
        return 1;
    }
    int tries = 0;
    const int kMaxTries = 400;
    DWORD start = GetTickCount();
    auto still = [&](const std::string& t) {
        if (GetTickCount() - start > 180000) return false;
        WriteFile(cand, t);
        return RunChild(cand, o.origin) == want;
    };
    std::vector<std::string> lines = SplitLines(text);
    Shrink(lines, [&](const std::vector<std::string>& c) { return still(JoinLines(c)); }, tries, kMaxTries);
    for (size_t i = 0; i < lines.size() && tries < kMaxTries; ++i) {
        if (lines[i].size() < 2) continue;
        std::vector<std::string> chars;
        for (char c : lines[i]) chars.push_back(std::string(1, c));
        Shrink(chars,
               [&](const std::vector<std::string>& c) {
                   std::vector<std::string> l = lines;
                   std::string s;
                   for (const std::string& x : c) s += x;
                   l[i] = s;
                   return still(JoinLines(l));
               },
               tries, kMaxTries);
        std::string s;
        for (const std::string& x : chars) s += x;
        lines[i] = s;
    }
    WriteFile(o.minimiseOut, JoinLines(lines));
    DeleteFileA(cand.c_str());
    printf("minimised to %u lines in %d tries\n", unsigned(lines.size()), tries);
    return 0;
}

// Checks of the fuzz host itself: the gate closes unsafe built-ins, the
// sanitiser cuts their names, generation repeats, the heap check sees a
// damaged tag, and the watchdog ends an endless loop. Answers the number
// of failed checks.
int SelfTest() {
    int failed = 0;
    auto check = [&](bool ok, const char* what) {
        printf("%s %s\n", ok ? "ok  " : "FAIL", what);
        if (!ok) ++failed;
    };
    check(fuzz::Sanitise("x = Run(\"a\")\r\nRunWait(1)\r\nStrLen(\"C:\\w\")").find("Run") == std::string::npos,
          "the sanitiser cuts unsafe built-ins");
    check(fuzz::Sanitise("Delay(100000)").find("Delay") == std::string::npos, "the sanitiser cuts waits");
    check(fuzz::Generate(5, 77).text == fuzz::Generate(5, 77).text, "a script is the same for the same seed and index");
    if (!Prepare()) return failed + 1;
    std::string detail;
    g_limitMs = 1500;
    g_stuckMs = 1000;
    int o = RunChecked("ErrorMode(@OFF)\r\nx = Run(\"cmd.exe\", \"/c exit\")\r\n", fuzz::ORIGIN_GRAMMAR, detail);
    int error = DLLServices(g_inst.handle, 4, nullptr, nullptr, 0, 0);
    check(o == OUT_CLEAN && error == 3052, "the gate makes Run an unknown name");
    o = RunChecked("x = StrLen(\"abc\")\r\n", fuzz::ORIGIN_GRAMMAR, detail);
    check(o == OUT_CLEAN && DLLServices(g_inst.handle, 4, nullptr, nullptr, 0, 0) == 0, "an allowed built-in runs");
    o = RunChecked(":again\r\nGoto again\r\n", fuzz::ORIGIN_GRAMMAR, detail);
    check(o == OUT_HANG, "an endless grammar loop is a hang");
    o = RunChecked(":again\r\nGoto again\r\n", fuzz::ORIGIN_CORPUS, detail);
    check(o == OUT_RUNAWAY, "an endless mutated loop is a runaway");
    check(fuzz::CheckHeap(g_inst.ctx).empty(), "the heap is sound");
    uint32_t block = VMalloc(g_inst.ctx, 40);
    uint32_t* tail = reinterpret_cast<uint32_t*>(g_inst.ctx->heap.base + block - 8 +
                                                 *reinterpret_cast<uint32_t*>(g_inst.ctx->heap.base + block - 4) - 4);
    uint32_t saved = *tail;
    *tail = 0x41414141;
    check(!fuzz::CheckHeap(g_inst.ctx).empty(), "the heap check sees a damaged end tag");
    *tail = saved;
    VFree(g_inst.ctx, block);
    check(fuzz::CheckHeap(g_inst.ctx).empty(), "the heap is sound again");
    check(ProbeContext().empty(), "the context answers");
    Shutdown();
    return failed;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--seed") o.seed = strtoull(next().c_str(), nullptr, 10);
        else if (a == "--from") o.from = strtoull(next().c_str(), nullptr, 10);
        else if (a == "--count") o.count = strtoull(next().c_str(), nullptr, 10);
        else if (a == "--corpus") o.corpus = next();
        else if (a == "--out") o.out = next();
        else if (a == "--work") o.work = next();
        else if (a == "--only") {
            std::string list = next();
            for (size_t at = 0; at < list.size();) {
                size_t comma = list.find(',', at);
                if (comma == std::string::npos) comma = list.size();
                o.only.push_back(strtoull(list.substr(at, comma - at).c_str(), nullptr, 10));
                at = comma + 1;
            }
        }
        else if (a == "--status") o.status = next();
        else if (a == "--limit") g_limitMs = DWORD(atol(next().c_str()));
        else if (a == "--stuck") g_stuckMs = DWORD(atol(next().c_str()));
        else if (a == "--replay") o.replay = next();
        else if (a == "--origin") o.origin = next() == "corpus" ? fuzz::ORIGIN_CORPUS : fuzz::ORIGIN_GRAMMAR;
        else if (a == "--emit") {
            o.emit = true;
            o.emitIndex = strtoull(next().c_str(), nullptr, 10);
            o.emitFile = next();
        } else if (a == "--selftest") {
            o.selftest = true;
        } else if (a == "--minimise") {
            o.minimise = next();
            o.minimiseOut = next();
        } else {
            fprintf(stderr, "unknown option %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(CrashFilter);
    Options o;
    if (!ParseOptions(argc, argv, o)) return 2;

    SetUpWorkFolder(o.work);
    if (!o.corpus.empty()) LoadCorpus(o.corpus);
    g_outDir = o.out;
    if (o.emit) {
        fuzz::Script s = fuzz::Generate(o.seed, o.emitIndex);
        WriteFile(o.emitFile, s.text);
        printf("%s %s\n", s.origin == fuzz::ORIGIN_CORPUS ? "corpus" : "grammar", s.from.c_str());
        return 0;
    }
    if (!o.minimise.empty()) return Minimise(o);
    if (fuzz::CloseUnsafeBuiltins() < 0) {
        printf("FAIL cannot close the unsafe built-ins\n");
        return 2;
    }
    BuildFunctions();
    HANDLE t = CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
    if (t) CloseHandle(t);
    if (o.selftest) return SelfTest() ? 1 : 0;
    if (!o.replay.empty()) return Replay(o);
    return RunMany(o);
}
